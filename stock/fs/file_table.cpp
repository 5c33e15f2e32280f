// struct file: allocation, references and the last fput.
#include <atomic>

#include "fs/internal.h"
#include "linux/export.h"
#include "linux/module.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "sim/sim.h"

namespace {

// Allocates files with a count of one and tears them down when the count reaches zero. fget and
// get_file add references; the fput that drops the last one calls release, then put_filp gives
// back the cdev, module and vnode and frees the memory.
std::atomic<unsigned long> g_files_alive{0};

void fops_put(const struct file_operations *fops) {
  if (fops && fops->owner) module_put(fops->owner);
}

}  // namespace

struct file *get_empty_filp(void) {
  file_ext *fe = (file_ext *)kzalloc(sizeof(*fe), GFP_KERNEL);
  if (!fe) return NULL;
  g_files_alive.fetch_add(1);
  atomic_set(&fe->f.f_count, 1);
  return &fe->f;
}

// Frees a file whose open did not complete: no release, but the references
// it took.
void put_filp(struct file *f) {
  // The cast holds only while f is the first member of file_ext.
  file_ext *fe = (file_ext *)f;
  if (fe->cdev) chrdev_put_file_cdev(fe->cdev);
  fops_put(f->f_op);
  vnode_put(vnode_of_file(f));
  kfree(fe);
  g_files_alive.fetch_sub(1);
}

unsigned long sim_files_alive(void) { return g_files_alive.load(); }

void file_set_cdev(struct file *f, struct cdev *p) { ((file_ext *)f)->cdev = p; }

EXPORT_SYMBOL(fget);
struct file *fget(unsigned int fd) {
  struct files_struct *files = current->files;
  if (!files) return NULL;
  return fcheck_get(files, fd);
}

EXPORT_SYMBOL(get_file);
void get_file(struct file *f) { atomic_inc(&f->f_count); }

EXPORT_SYMBOL(fput);
void fput(struct file *file) {
  if (!file || !atomic_dec_and_test(&file->f_count)) return;
  struct inode *inode = file->f_inode;
  // release must run before put_filp, which drops the module reference that keeps the code behind
  // f_op loaded.
  if (file->f_op && file->f_op->release) file->f_op->release(inode, file);
  put_filp(file);
}
