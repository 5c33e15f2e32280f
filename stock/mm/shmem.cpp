// Shared anonymous memory (MAP_SHARED | MAP_ANONYMOUS).
#include <map>
#include <new>

#include "mm/user.h"
#include "linux/mm.h"

namespace {

// Shared anonymous memory: one object holds its pages, so that every address
// space mapping it (after a fork, say) sees the same pages.
struct shmem_object {
  struct host_mutex lock = HOST_MUTEX_INIT;
  int refs;
  std::map<unsigned long, struct page *> pages;  // by page offset
};

void shmem_vm_open(struct vm_area_struct *vma) {
  shmem_object *o = (shmem_object *)vma->vm_private_data;
  host_mutex_guard g(&o->lock);
  o->refs++;
}

void shmem_vm_close(struct vm_area_struct *vma) {
  shmem_object *o = (shmem_object *)vma->vm_private_data;
  bool last;
  {
    host_mutex_guard g(&o->lock);
    last = --o->refs == 0;
  }
  if (!last) return;
  for (auto &e : o->pages) put_page(e.second);
  delete o;
}

int shmem_vm_fault(struct vm_area_struct *vma, struct vm_fault *vmf) {
  shmem_object *o = (shmem_object *)vma->vm_private_data;
  host_mutex_guard g(&o->lock);
  auto it = o->pages.find(vmf->pgoff);
  if (it == o->pages.end()) {
    struct page *page = alloc_page(GFP_HIGHUSER | __GFP_ZERO);
    if (!page) return VM_FAULT_OOM;
    it = o->pages.emplace(vmf->pgoff, page).first;
  }
  get_page(it->second);
  vmf->page = it->second;
  return 0;
}

const struct vm_operations_struct shmem_vm_ops = {
    .open = shmem_vm_open,
    .close = shmem_vm_close,
    .fault = shmem_vm_fault,
};

}  // namespace

int shmem_zero_setup(struct vm_area_struct *vma) {
  shmem_object *o = new (std::nothrow) shmem_object;
  if (!o) return -ENOMEM;
  o->refs = 1;
  vma->vm_private_data = o;
  vma->vm_ops = &shmem_vm_ops;
  return 0;
}
