// devtmpfs: the /dev node of each device that carries a device number, made
// as the driver core adds the device (its class may name the node, with
// directories) and removed with it, through the VFS's /dev operations.
#include <string>

#include "drivers/base.h"
#include "fs/fs.h"
#include "linux/errno.h"
#include "sim/sim.h"

namespace {

// The directories of `name` under /dev, from the top down.
int create_path(const std::string &name) {
  size_t slash = 0;
  while ((slash = name.find('/', slash)) != std::string::npos) {
    if (slash > 0 && name[slash - 1] != '/') {
      int err = vfs_dev_mkdir(name.substr(0, slash).c_str());
      if (err) return err;
    }
    slash++;
  }
  return 0;
}

// The directories made for `name` that are now empty, from the bottom up.
void delete_path(const std::string &name) {
  std::string path = name;
  size_t slash;
  while ((slash = path.rfind('/')) != std::string::npos) {
    path.resize(slash);
    if (path.empty() || vfs_dev_rmdir(path.c_str())) break;
  }
}

}  // namespace

int devtmpfs_create_node(const char *name, dev_t devt) {
  if (sim_fault_should_fail(SIM_FAULT_NODE)) return -ENOMEM;
  std::string path = name;
  int err = create_path(path);
  if (err) return err;
  return vfs_dev_mknod(path.c_str(), 0600, devt);
}

void devtmpfs_delete_node(const char *name, dev_t devt) {
  if (vfs_dev_unlink(name, devt) == 0) delete_path(name);
}
