#pragma once
// The file systems' interface to the rest of the kernel: start-up of the VFS
// and the pseudo trees, and a task's file table. Not for modules.

struct files_struct;

extern "C" {
void vfs_init(void);
struct files_struct *files_alloc(void);
void files_close_all(struct files_struct *files);
void files_free(struct files_struct *files);
void proc_root_init(void);
void proc_base_init(void);  // /proc/<pid> and /proc/self
void sysctl_init(void);
void sysctl_tables_init(void);  // the kern and vm tables (kernel/sysctl.cpp)
void chrdev_init(void);
}
