// seq_file: a file's contents made by iterating over records (start, next,
// show, stop), read and sought in any pieces; single_open for one record.
#include "fs/vfs.h"
#include "linux/err.h"
#include "linux/export.h"
#include "linux/fs.h"
#include "linux/gfp.h"
#include "linux/kernel.h"
#include "linux/seq_file.h"
#include "linux/slab.h"
#include "linux/string.h"
#include "linux/uaccess.h"

namespace {
// Turns records printed by a subsystem's callbacks into a byte stream, through a buffer that
// doubles until a record fits. seq_read drives the iterator and keeps the unread tail of the last
// record for the next call. To reach another offset, seq_read and seq_lseek use traverse, which
// replays the records from the first and returns -EAGAIN after growing the buffer, so that they
// retry. The printing helpers signal overflow by leaving count equal to size. The position kept
// between calls (index, count, from, read_pos) is guarded by the lock that seq_read and seq_lseek
// take.
int traverse(struct seq_file *m, loff_t offset) {
  loff_t pos = 0, index;
  int error = 0;
  void *p;

  index = 0;
  m->count = m->from = 0;
  if (!offset) {
    m->index = index;
    return 0;
  }
  if (!m->buf) {
    m->buf = (char *)kmalloc(m->size = PAGE_SIZE, GFP_KERNEL);
    if (!m->buf) return -ENOMEM;
  }
  p = m->op->start(m, &index);
  while (p) {
    error = PTR_ERR(p);
    if (IS_ERR(p)) break;
    error = m->op->show(m, p);
    if (error < 0) break;
    if (unlikely(error)) {
      error = 0;
      m->count = 0;
    }
    if (m->count == m->size) goto Eoverflow;
    // The offset lies inside this record, whose tail stays buffered: with 10-byte records and
    // offset 25, pos is 20, so from becomes 5, count 5 and index 2.
    if (pos + (loff_t)m->count > offset) {
      m->from = offset - pos;
      m->count -= m->from;
      m->index = index;
      break;
    }
    pos += m->count;
    m->count = 0;
    // On a record boundary nothing stays buffered, and reading resumes with the next record.
    if (pos == offset) {
      index++;
      m->index = index;
      break;
    }
    p = m->op->next(m, p, &index);
  }
  m->op->stop(m, p);
  m->index = index;
  return error;

Eoverflow:
  m->op->stop(m, p);
  kfree(m->buf);
  m->buf = (char *)kmalloc(m->size <<= 1, GFP_KERNEL);
  return !m->buf ? -ENOMEM : -EAGAIN;
}

// The value 1 at position 0 is just a non-null token for the single record; other positions give
// NULL, the end.
void *single_start(struct seq_file *p, loff_t *pos) { return (void *)(uintptr_t)(*pos == 0); }
void *single_next(struct seq_file *p, void *v, loff_t *pos) {
  ++*pos;
  return NULL;
}
void single_stop(struct seq_file *p, void *v) {}
}  // namespace

EXPORT_SYMBOL(seq_open);
int seq_open(struct file *file, const struct seq_operations *op) {
  struct seq_file *p = (struct seq_file *)file->private_data;
  if (!p) {
    p = (struct seq_file *)kmalloc(sizeof(*p), GFP_KERNEL);
    if (!p) return -ENOMEM;
    file->private_data = p;
  }
  // A seq_file already in private_data is reused but wiped, so a caller sets its own fields after
  // this call.
  memset(p, 0, sizeof(*p));
  mutex_init(&p->lock);
  p->op = op;
  file->f_mode &= ~FMODE_PWRITE;
  return 0;
}

EXPORT_SYMBOL(seq_read);
ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos) {
  struct seq_file *m = (struct seq_file *)file->private_data;
  size_t copied = 0;
  loff_t pos;
  size_t n;
  void *p;
  int err = 0;

  mutex_lock(&m->lock);
  // Do not assume *ppos is where the last read left it.
  if (unlikely(*ppos != m->read_pos)) {
    m->read_pos = *ppos;
    while ((err = traverse(m, *ppos)) == -EAGAIN) {
    }
    if (err) {
      m->read_pos = 0;
      m->index = 0;
      m->count = 0;
      goto Done;
    }
  }
  if (!m->buf) {
    m->buf = (char *)kmalloc(m->size = PAGE_SIZE, GFP_KERNEL);
    if (!m->buf) goto Enomem;
  }
  // Flush what the last read left over.
  if (m->count) {
    n = min(m->count, size);
    err = copy_to_user(buf, m->buf + m->from, n);
    if (err) goto Efault;
    m->count -= n;
    m->from += n;
    size -= n;
    buf += n;
    copied += n;
    if (!m->count) m->index++;
    if (!size) goto Done;
  }
  // At least one record in the buffer.
  pos = m->index;
  p = m->op->start(m, &pos);
  while (1) {
    err = PTR_ERR(p);
    if (!p || IS_ERR(p)) break;
    err = m->op->show(m, p);
    if (err < 0) break;
    if (unlikely(err)) m->count = 0;
    // A record that printed nothing, or was skipped by a positive return, is stepped over;
    // stopping here would return 0, which means end of file.
    if (unlikely(!m->count)) {
      p = m->op->next(m, p, &pos);
      m->index = pos;
      continue;
    }
    // A full buffer counts as overflow: the record is shown again from m->index in one twice the
    // size.
    if (m->count < m->size) goto Fill;
    m->op->stop(m, p);
    kfree(m->buf);
    m->buf = (char *)kmalloc(m->size <<= 1, GFP_KERNEL);
    if (!m->buf) goto Enomem;
    m->count = 0;
    pos = m->index;
    p = m->op->start(m, &pos);
  }
  m->op->stop(m, p);
  m->count = 0;
  goto Done;
Fill:
  while (m->count < size) {
    size_t offs = m->count;
    // pos moves on only once the record is kept or skipped, so one that fails or does not fit is
    // shown again by the next read.
    loff_t next = pos;
    p = m->op->next(m, p, &next);
    if (!p || IS_ERR(p)) {
      err = PTR_ERR(p);
      break;
    }
    err = m->op->show(m, p);
    if (m->count == m->size || err) {
      m->count = offs;
      if (likely(err <= 0)) break;
    }
    pos = next;
  }
  m->op->stop(m, p);
  n = min(m->count, size);
  err = copy_to_user(buf, m->buf, n);
  if (err) goto Efault;
  copied += n;
  m->count -= n;
  // Only the last record can be cut: three 10-byte records read with size 25 leave count 5, from
  // 25 and index 2.
  if (m->count)
    m->from = n;
  else
    pos++;
  m->index = pos;
Done:
  // An error is returned only when no bytes were copied; otherwise the caller gets the short
  // count.
  if (!copied) {
    copied = err;
  } else {
    *ppos += copied;
    m->read_pos += copied;
  }
  mutex_unlock(&m->lock);
  return copied;
Enomem:
  err = -ENOMEM;
  goto Done;
Efault:
  err = -EFAULT;
  goto Done;
}

EXPORT_SYMBOL(seq_lseek);
loff_t seq_lseek(struct file *file, loff_t offset, int origin) {
  struct seq_file *m = (struct seq_file *)file->private_data;
  loff_t retval = -EINVAL;
  mutex_lock(&m->lock);
  switch (origin) {
    case 1:
      offset += file->f_pos;
      [[fallthrough]];
    case 0:
      if (offset < 0) break;
      retval = offset;
      if (offset != m->read_pos) {
        while ((retval = traverse(m, offset)) == -EAGAIN) {
        }
        // A failed replay rewinds to the start, since the buffer no longer matches any offset.
        if (retval) {
          file->f_pos = 0;
          m->read_pos = 0;
          m->index = 0;
          m->count = 0;
        } else {
          m->read_pos = offset;
          retval = file->f_pos = offset;
        }
      }
  }
  mutex_unlock(&m->lock);
  return retval;
}

EXPORT_SYMBOL(seq_release);
int seq_release(struct inode *inode, struct file *file) {
  struct seq_file *m = (struct seq_file *)file->private_data;
  kfree(m->buf);
  kfree(m);
  return 0;
}

EXPORT_SYMBOL(seq_printf);
int seq_printf(struct seq_file *m, const char *f, ...) {
  va_list args;
  if (m->count < m->size) {
    va_start(args, f);
    int len = vsnprintf(m->buf + m->count, m->size - m->count, f, args);
    va_end(args);
    // Exactly filling the space is an overflow too, as vsnprintf keeps the last byte for the
    // terminator: 6 characters at 4090 of 4096 lose one.
    if (len >= 0 && m->count + len < m->size) {
      m->count += len;
      return 0;
    }
  }
  m->count = m->size;
  return -1;
}

EXPORT_SYMBOL(seq_puts);
int seq_puts(struct seq_file *m, const char *s) {
  size_t len = strlen(s);
  if (m->count + len < m->size) {
    memcpy(m->buf + m->count, s, len);
    m->count += len;
    return 0;
  }
  m->count = m->size;
  return -1;
}

EXPORT_SYMBOL(seq_putc);
int seq_putc(struct seq_file *m, char c) {
  if (m->count < m->size) {
    // Taking the last byte makes count equal to size, so the reader treats the record as not
    // fitting although this returns 0.
    m->buf[m->count++] = c;
    return 0;
  }
  return -1;
}

EXPORT_SYMBOL(single_open);
int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data) {
  struct seq_operations *op = (struct seq_operations *)kmalloc(sizeof(*op), GFP_KERNEL);
  int res = -ENOMEM;
  if (op) {
    op->start = single_start;
    op->next = single_next;
    op->stop = single_stop;
    op->show = show;
    res = seq_open(file, op);
    // The data goes in after seq_open, which clears the struct. On success the operations table
    // belongs to the file until single_release frees it.
    if (!res)
      ((struct seq_file *)file->private_data)->private_ = data;
    else
      kfree(op);
  }
  return res;
}

EXPORT_SYMBOL(single_release);
int single_release(struct inode *inode, struct file *file) {
  // Fetched first, because seq_release frees the seq_file that holds the pointer.
  const struct seq_operations *op = ((struct seq_file *)file->private_data)->op;
  int res = seq_release(inode, file);
  kfree(op);
  return res;
}
