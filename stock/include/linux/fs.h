/*
 * Ties an open file to the code that serves it. A struct file carries the state of one opening
 * (position, flags, private data) and points to a file_operations table, while the inode holds
 * what all openings of the same object share, including its device number and default operations.
 * Mode bits and ioctl numbers follow the board's values, and static assertions stop the build if
 * host headers disagree. Character drivers reserve device numbers and supply the table; fget,
 * get_file and fput manage references to open files.
 */
#pragma once
// Files, inodes and the file operations that drivers provide.
#include "uapi/asm/fcntl.h"
#include "uapi/asm/ioctls.h"
#include "uapi/asm/stat.h"
#include "asm/ioctl.h"
#include "linux/kdev_t.h"
#include "linux/list.h"
#include "linux/mutex.h"
#include "linux/types.h"
#include "asm/atomic.h"

struct module;
struct file;
struct inode;
struct vm_area_struct;
struct poll_table_struct;
struct cdev;

// File types as the kernel names them. The VFS also serves host files and
// sees the host C library's names for them, which must agree.
#ifndef S_IFMT
#define S_IFMT PPC_S_IFMT
#define S_IFSOCK PPC_S_IFSOCK
#define S_IFLNK PPC_S_IFLNK
#define S_IFREG PPC_S_IFREG
#define S_IFBLK PPC_S_IFBLK
#define S_IFDIR PPC_S_IFDIR
#define S_IFCHR PPC_S_IFCHR
#define S_IFIFO PPC_S_IFIFO
#endif
// The names above are defined only when S_IFMT is not, so they may come from a host header; a
// mismatch would make the kernel misread the types in i_mode.
static_assert(S_IFMT == PPC_S_IFMT && S_IFSOCK == PPC_S_IFSOCK && S_IFLNK == PPC_S_IFLNK && S_IFREG == PPC_S_IFREG &&
                  S_IFBLK == PPC_S_IFBLK && S_IFDIR == PPC_S_IFDIR && S_IFCHR == PPC_S_IFCHR && S_IFIFO == PPC_S_IFIFO,
              "file types are the board's");
#ifndef S_IRWXU
#define S_IRWXU 00700
#define S_IRUSR 00400
#define S_IWUSR 00200
#define S_IXUSR 00100
#define S_IRWXG 00070
#define S_IRGRP 00040
#define S_IWGRP 00020
#define S_IXGRP 00010
#define S_IRWXO 00007
#define S_IROTH 00004
#define S_IWOTH 00002
#define S_IXOTH 00001
#endif
#ifndef S_ISUID
#define S_ISUID 0004000
#define S_ISGID 0002000
#define S_ISVTX 0001000
#endif
#ifndef S_ISDIR
// The type is a multi-bit field, so it is masked and compared whole. Testing single bits would
// fail: a block device, 0060000, contains the directory bit, 0040000.
#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#define S_ISDIR(m) (((m) & S_IFMT) == S_IFDIR)
#define S_ISCHR(m) (((m) & S_IFMT) == S_IFCHR)
#endif
#define S_IRWXUGO (S_IRWXU | S_IRWXG | S_IRWXO)
// All twelve permission bits, 07777: the nine rwx bits plus set-user-ID, set-group-ID and sticky.
// The file type is left out.
#define S_IALLUGO (S_ISUID | S_ISGID | S_ISVTX | S_IRWXUGO)
#define S_IRUGO (S_IRUSR | S_IRGRP | S_IROTH)
#define S_IWUGO (S_IWUSR | S_IWGRP | S_IWOTH)
#define S_IXUGO (S_IXUSR | S_IXGRP | S_IXOTH)

// These match one octal digit of a mode, so a request can be tested against the owner, group or
// other digit once it is shifted down: 0640 >> 6 gives 6, which grants read and write.
#define MAY_EXEC 1
#define MAY_WRITE 2
#define MAY_READ 4
// Not interchangeable with MAY_: FMODE_READ is 1 where MAY_READ is 4.
#define FMODE_READ 0x1
#define FMODE_WRITE 0x2


struct dentry {
  struct inode *d_inode;
  const char *d_iname;
};
struct vfsmount;
struct path {
  struct vfsmount *mnt;
  struct dentry *dentry;
};

struct inode {
  umode_t i_mode;
  uid_t i_uid;
  gid_t i_gid;
  // The device number a device node stands for; iminor and imajor split it.
  dev_t i_rdev;
  loff_t i_size;
  unsigned long i_ino;
  atomic_t i_count;
  const struct file_operations *i_fop;
  struct cdev *i_cdev;
  void *i_private;
};

struct file {
  struct path f_path;
// A plain text macro, so file->f_dentry becomes file->f_path.dentry, and the name f_dentry cannot
// be used for anything else after this header.
#define f_dentry f_path.dentry
  const struct file_operations *f_op;
  atomic_t f_count;
  unsigned int f_flags;
  unsigned int f_mode;
  loff_t f_pos;
  // Belongs to the driver, which commonly sets it in open and frees what it points to in release.
  void *private_data;
  struct inode *f_inode;
  void *f_vnode;  // the VFS node the file was opened from
};

typedef int (*filldir_t)(void *, const char *, int, loff_t, u64, unsigned);
struct file_operations {
  struct module *owner;
  loff_t (*llseek)(struct file *, loff_t, int);
  ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
  ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
  unsigned int (*poll)(struct file *, struct poll_table_struct *);
  int (*ioctl)(struct inode *, struct file *, unsigned int, unsigned long);
  // Unlike ioctl above, this gets no inode; a handler reaches it through the file. The long result
  // leaves room for a negative errno.
  long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
  long (*compat_ioctl)(struct file *, unsigned int, unsigned long);
  int (*mmap)(struct file *, struct vm_area_struct *);
  int (*open)(struct inode *, struct file *);
  int (*flush)(struct file *, void *id);
  // Runs when the last reference to the open file goes, not at each close; flush is the per-close
  // hook.
  int (*release)(struct inode *, struct file *);
  int (*fsync)(struct file *, struct dentry *, int datasync);
  int (*fasync)(int, struct file *, int);
};

static inline unsigned iminor(const struct inode *inode) { return MINOR(inode->i_rdev); }
static inline unsigned imajor(const struct inode *inode) { return MAJOR(inode->i_rdev); }

#ifdef __cplusplus
extern "C" {
#endif
// Picks a free major and stores the first number in *dev, whereas register_chrdev_region claims
// numbers the caller chose. Both are undone by unregister_chrdev_region with the same count.
int alloc_chrdev_region(dev_t *dev, unsigned baseminor, unsigned count, const char *name);
int register_chrdev_region(dev_t from, unsigned count, const char *name);
void unregister_chrdev_region(dev_t from, unsigned count);
int register_chrdev(unsigned int major, const char *name, const struct file_operations *fops);
void unregister_chrdev(unsigned int major, const char *name);
int nonseekable_open(struct inode *inode, struct file *filp);
loff_t no_llseek(struct file *file, loff_t offset, int origin);
loff_t default_llseek(struct file *file, loff_t offset, int origin);
ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from, size_t available);
// Takes a reference that the caller must drop with fput; a descriptor that is not open gives NULL.
struct file *fget(unsigned int fd);
void fput(struct file *file);
struct file *filp_open(const char *filename, int flags, int mode);
void get_file(struct file *f);
int generic_permission(struct inode *inode, int mask);
#ifdef __cplusplus
}
#endif

// lseek's whence, a path's length and the file ioctls, the board's values
// (uapi/asm/fcntl.h, uapi/linux/limits.h, uapi/asm/ioctls.h).
#include "uapi/linux/limits.h"
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#define PATH_MAX 4096
// The file ioctls every file answers.
#define FIOCLEX _IO('f', 1)
#define FIONCLEX _IO('f', 2)
#define FIONBIO _IOW('f', 126, int)
static_assert(SEEK_SET == PPC_SEEK_SET && SEEK_CUR == PPC_SEEK_CUR && SEEK_END == PPC_SEEK_END &&
                  PATH_MAX == PPC_PATH_MAX && FIOCLEX == PPC_FIOCLEX && FIONCLEX == PPC_FIONCLEX &&
                  FIONBIO == PPC_FIONBIO,
              "the kernel's lseek, path and file ioctl values are the board's");
