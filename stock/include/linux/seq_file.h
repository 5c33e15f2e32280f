/*
 * Files whose text is produced record by record: the opener supplies an operations table, and
 * seq_read calls it to fill a buffer for the user.
 */
#pragma once
#include "linux/fs.h"
struct seq_operations;
struct seq_file {
  char *buf;
  size_t size;
  size_t from;
  size_t count;
  loff_t index;
  loff_t read_pos;
  struct mutex lock;
  const struct seq_operations *op;
  void *private_;
};
/* An iterator over records: start finds the one at *pos, next advances *pos, show prints one, and
   stop ends the pass, releasing what start took. */
struct seq_operations {
  void *(*start)(struct seq_file *m, loff_t *pos);
  void (*stop)(struct seq_file *m, void *v);
  void *(*next)(struct seq_file *m, void *v, loff_t *pos);
  int (*show)(struct seq_file *m, void *v);
};
#ifdef __cplusplus
extern "C" {
#endif
int seq_open(struct file *, const struct seq_operations *);
ssize_t seq_read(struct file *, char __user *, size_t, loff_t *);
loff_t seq_lseek(struct file *, loff_t, int);
int seq_release(struct inode *, struct file *);
int seq_printf(struct seq_file *, const char *, ...) __attribute__((format(printf, 2, 3)));
int seq_puts(struct seq_file *m, const char *s);
int seq_putc(struct seq_file *m, char c);
int single_open(struct file *, int (*)(struct seq_file *, void *), void *);
int single_release(struct inode *, struct file *);
#ifdef __cplusplus
}
#endif
