// The socket layer: socket files (sockfs inodes on the VFS), the protocol
// families, socket creation, and the socket system calls, which the board's
// C library reaches through socketcall (102).
#include <atomic>
#include <climits>

#include "fs/internal.h"
#include "asm/uaccess.h"
#include "linux/capability.h"
#include "linux/errno.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/module.h"
#include "linux/net.h"
#include "linux/nsproxy.h"
#include "linux/poll.h"
#include "linux/sched.h"
#include "linux/slab.h"
#include "linux/socket.h"
#include "linux/spinlock.h"
#include "linux/syscalls.h"
#include "net/net_namespace.h"
#include "net/sock.h"
#include "sim/sim.h"

namespace {

// A socket and the inode of its file (SOCKET_I / SOCK_INODE).
struct socket_alloc {
  struct socket socket;
  // The reference that sock_alloc obtains and sock_release drops. A file made by sock_map_fd takes
  // another one, so the allocation outlives whichever of the two goes first.
  vnode *vn;
};

// Goes up in sock_alloc and down in sock_destroy_inode, so it follows the life of the allocation,
// not of a descriptor. A released socket whose inode is still referenced is counted.
std::atomic<unsigned long> g_sockets_alive{0};

DEFINE_SPINLOCK(net_family_lock);
// Indexed by family number, with NULL for a family that is not registered. Entries are read and
// written under net_family_lock.
const struct net_proto_family *net_families[NPROTO];

// The maximum backlog of listen(); net.core.somaxconn.
int sysctl_somaxconn = 128;

// Valid only for a socket embedded in a socket_alloc, that is, one that came from sock_alloc. For
// a struct socket placed anywhere else the result points outside the object.
struct socket_alloc *SOCKET_ALLOC(struct socket *sock) { return container_of(sock, struct socket_alloc, socket); }

// Installed as the vnode's destroy hook by sock_alloc. The struct socket is part of the allocation
// freed here, so pointers to it die with the inode, not with sock_release.
void sock_destroy_inode(vnode *vn) {
  struct socket_alloc *ei = (struct socket_alloc *)vn->priv;
  vn->priv = NULL;
  if (!ei) return;
  kfree(ei);
  g_sockets_alive.fetch_sub(1);
}

ssize_t sock_read(struct file *file, char __user *buf, size_t size, loff_t *ppos);
ssize_t sock_write(struct file *file, const char __user *buf, size_t size, loff_t *ppos);
unsigned int sock_poll(struct file *file, struct poll_table_struct *wait);
long sock_ioctl(struct file *file, unsigned cmd, unsigned long arg);
int sock_close(struct inode *inode, struct file *filp);

// The address of this table also serves as the type tag of socket files: sock_from_file compares
// f_op with it. A second table for some sockets would make sockfd_lookup refuse them with
// -ENOTSOCK.
const struct file_operations socket_file_ops = {
    .owner = THIS_MODULE,
    .llseek = no_llseek,
    .read = sock_read,
    .write = sock_write,
    .poll = sock_poll,
    .ioctl = NULL,
    .unlocked_ioctl = sock_ioctl,
    .compat_ioctl = NULL,
    .mmap = NULL,
    .open = NULL,
    .flush = NULL,
    .release = sock_close,
    .fsync = NULL,
    .fasync = NULL,
};

}  // namespace

unsigned long sim_sockets_alive(void) { return g_sockets_alive.load(); }

// A new socket and its inode, or NULL.
static struct socket *sock_alloc(void) {
  // The zeroed memory matters: ops and file start as NULL, and sock_release relies on a NULL ops
  // to recognise a socket that has no protocol yet.
  struct socket_alloc *ei = (struct socket_alloc *)kzalloc(sizeof(*ei), GFP_KERNEL);
  if (!ei) return NULL;
  vnode *vn = vnode_alloc(VN_PSEUDO, S_IFSOCK | S_IRWXUGO, current_fsuid(), current->cred->fsgid);
  g_sockets_alive.fetch_add(1);
  ei->vn = vn;
  vn->priv = ei;
  vn->destroy = sock_destroy_inode;
  vn->vi.inode.i_fop = &socket_file_ops;
  vn->vi.dentry.d_iname = "socket:";
  init_waitqueue_head(&ei->socket.wait);
  ei->socket.state = SS_UNCONNECTED;
  return &ei->socket;
}

// Shuts the protocol side down, then gives up the socket's own inode reference. With ops NULL, as
// after sock_create_lite or a failed creation, neither the protocol's release nor module_put runs.
// Whoever sets ops must therefore also hold a reference on ops->owner, because this function drops
// one.
EXPORT_SYMBOL(sock_release);
void sock_release(struct socket *sock) {
  if (sock->ops) {
    // Fetched now because ops is cleared before the put. The put comes last so that the module
    // cannot go away while its release function is still running.
    struct module *owner = sock->ops->owner;
    sock->ops->release(sock);
    sock->ops = NULL;
    module_put(owner);
  }
  // The file (if any) holds its own reference on the inode.
  sock->file = NULL;
  // This may be the last reference and free the memory that holds sock, so nothing may touch sock
  // afterwards.
  vnode_put(SOCKET_ALLOC(sock)->vn);
}

// Recognises a socket file by its operations table. *err is written only on failure, so callers
// must set their own result after a successful lookup.
static struct socket *sock_from_file(struct file *file, int *err) {
  if (file->f_op == &socket_file_ops) return &((struct socket_alloc *)vnode_of_file(file)->priv)->socket;
  *err = -ENOTSOCK;
  return NULL;
}

// On success the file reference taken by fget stays with the caller, who must give it back with
// sockfd_put. It keeps the socket usable through a call that sleeps, even if another thread closes
// the descriptor meanwhile. On failure no reference is left, and *err is -EBADF for an unopened
// descriptor or -ENOTSOCK for some other kind of file.
EXPORT_SYMBOL(sockfd_lookup);
struct socket *sockfd_lookup(int fd, int *err) {
  struct file *file = fget((unsigned)fd);
  if (!file) {
    *err = -EBADF;
    return NULL;
  }
  struct socket *sock = sock_from_file(file, err);
  if (!sock) fput(file);
  return sock;
}

// A file for the socket, installed at a new descriptor: the descriptor or -errno.
EXPORT_SYMBOL(sock_map_fd);
int sock_map_fd(struct socket *sock, int flags) {
  // A failure on any path leaves the socket with the caller, who must still release it. After
  // success the file owns it through private_data, and closing the descriptor releases it by way
  // of sock_close.
  struct files_struct *files = current->files;
  if (!files) return -EMFILE;
  int fd = alloc_fd(files);
  if (fd < 0) return fd;
  struct file *file = get_empty_filp();
  if (!file) {
    // The number was reserved by alloc_fd and has no file yet, so it is handed back rather than
    // closed.
    put_unused_fd(files, fd);
    return -ENFILE;
  }
  vnode *vn = SOCKET_ALLOC(sock)->vn;
  // The file's own reference, separate from the one held by the socket. sock_close drops only the
  // latter through sock_release.
  vnode_get(vn);
  file->f_path.dentry = &vn->vi.dentry;
  file->f_inode = &vn->vi.inode;
  file->f_vnode = vn;
  file->f_op = &socket_file_ops;
  file->f_mode = FMODE_READ | FMODE_WRITE;
  // Of the flags only the non-blocking bit reaches the file. The read, write and message calls
  // test it there on each call.
  file->f_flags = PPC_O_RDWR | (flags & PPC_O_NONBLOCK);
  file->private_data = sock;
  sock->file = file;
  // Done last: from here on other threads sharing the table can find the file, so all its fields
  // must be set.
  fd_install(files, fd, file);
  return fd;
}

// ---- protocol families ----

EXPORT_SYMBOL(sock_register);
// Returns -ENOBUFS for a number outside 0 to NPROTO - 1 and -EEXIST if the slot is taken. The
// first registration stays in place. ops is stored by pointer, so it must live until
// sock_unregister.
int sock_register(const struct net_proto_family *ops) {
  if (ops->family < 0 || ops->family >= NPROTO) {
    printk(KERN_CRIT "protocol %d >= NPROTO(%d)\n", ops->family, NPROTO);
    return -ENOBUFS;
  }
  int err = 0;
  // The test and the store share one lock section, so two modules registering the same family
  // cannot both find the slot empty.
  spin_lock(&net_family_lock);
  if (net_families[ops->family]) err = -EEXIST;
  else net_families[ops->family] = ops;
  spin_unlock(&net_family_lock);
  if (!err) printk(KERN_INFO "NET: Registered protocol family %d\n", ops->family);
  return err;
}

EXPORT_SYMBOL(sock_unregister);
void sock_unregister(int family) {
  // A bad number here is a caller's bug and not an error to return, since only a family accepted
  // by sock_register can be unregistered.
  BUG_ON(family < 0 || family >= NPROTO);
  spin_lock(&net_family_lock);
  net_families[family] = NULL;
  spin_unlock(&net_family_lock);
  printk(KERN_INFO "NET: Unregistered protocol family %d\n", family);
}

// Builds a socket in two stages, the bare one from sock_alloc and then the family's create, which
// fills in sock->ops. *res is written only on success; on each error path the half-made socket is
// released here. kern is passed through to create, with 0 from sock_create and 1 from the kernel
// variants.
EXPORT_SYMBOL(__sock_create);
int __sock_create(struct net *net, int family, int type, int protocol, struct socket **res, int kern) {
  // Both ranges are checked first because family indexes net_families below.
  if (family < 0 || family >= NPROTO) return -EAFNOSUPPORT;
  if (type < 0 || type >= SOCK_MAX) return -EINVAL;
  // The obsolete SOCK_PACKET of AF_INET is a packet socket.
  if (family == PF_INET && type == SOCK_PACKET) {
    static int warned;
    if (!warned) {
      warned = 1;
      printk(KERN_INFO "%s uses obsolete (PF_INET,SOCK_PACKET)\n", current->comm);
    }
    family = PF_PACKET;
  }
  struct socket *sock = sock_alloc();
  if (!sock) {
    if (printk_ratelimit()) printk(KERN_WARNING "socket: no more sockets\n");
    return -ENFILE;
  }
  sock->type = (short)type;

  // The lock keeps the entry from being unregistered between the lookup and try_module_get. After
  // the unlock the module reference alone keeps pf usable, so create runs without the spinlock and
  // may sleep.
  spin_lock(&net_family_lock);
  const struct net_proto_family *pf = net_families[family];
  int err = -EAFNOSUPPORT;
  if (pf && try_module_get(pf->owner)) err = 0;
  spin_unlock(&net_family_lock);
  if (err) {
    sock_release(sock);
    return err;
  }
  err = pf->create(net, sock, protocol, kern);
  if (err < 0) {
    // Clearing ops makes sock_release skip the protocol's release and its module_put. No reference
    // on ops->owner has been taken at this point, so that put would be one too many.
    sock->ops = NULL;
    module_put(pf->owner);
    sock_release(sock);
    return err;
  }
  // The socket now holds its protocol operations' module, not the family's.
  if (!try_module_get(sock->ops->owner)) {
    module_put(pf->owner);
    sock->ops = NULL;
    sock_release(sock);
    return -EAFNOSUPPORT;
  }
  // Dropped only after the operations' module is pinned. When both are the same module, its count
  // does not touch zero in between.
  module_put(pf->owner);
  *res = sock;
  return 0;
}

static struct net *current_net(void) { return current->nsproxy->net_ns; }

EXPORT_SYMBOL(sock_create);
// Uses the namespace of the calling task, unlike sock_create_kern, which works in init_net whoever
// calls it.
int sock_create(int family, int type, int protocol, struct socket **res) {
  return __sock_create(current_net(), family, type, protocol, res, 0);
}

EXPORT_SYMBOL(sock_create_kern);
int sock_create_kern(int family, int type, int protocol, struct socket **res) {
  return __sock_create(&init_net, family, type, protocol, res, 1);
}

// A kernel socket inside the given namespace, for modules that open sockets
// in a VRF (the namespace typically from get_net_ns_by_vrfid).
EXPORT_SYMBOL(net_sock_create_kern);
int net_sock_create_kern(struct net *net, int family, int type, int protocol, struct socket **res) {
  return __sock_create(net, family, type, protocol, res, 1);
}

// A bare socket with no protocol: ops stays NULL, and family and protocol are ignored. The caller
// must set ops before any call that goes through it, and take a module reference to match the one
// sock_release drops, as sys_accept4 does.
EXPORT_SYMBOL(sock_create_lite);
int sock_create_lite(int family, int type, int protocol, struct socket **res) {
  (void)family;
  (void)protocol;
  struct socket *sock = sock_alloc();
  if (!sock) return -ENOMEM;
  sock->type = (short)type;
  *res = sock;
  return 0;
}

// ---- moving data ----

EXPORT_SYMBOL(sock_sendmsg);
// Flags for a send travel in msg->msg_flags, while sock_recvmsg takes them as an argument. On
// receive, msg_flags is a result, which sys_recvmsg hands back to the user.
int sock_sendmsg(struct socket *sock, struct msghdr *msg, size_t size) {
  return sock->ops->sendmsg(NULL, sock, msg, size);
}

EXPORT_SYMBOL(sock_recvmsg);
int sock_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags) {
  return sock->ops->recvmsg(NULL, sock, msg, size, flags);
}

namespace {

// Translates the file's mode into a per-message flag. For O_NONBLOCK the protocol sees
// MSG_DONTWAIT, just as if the caller had passed it.
int file_nonblock(struct file *file) { return (file->f_flags & PPC_O_NONBLOCK) ? MSG_DONTWAIT : 0; }

ssize_t sock_read(struct file *file, char __user *buf, size_t size, loff_t *) {
  struct socket *sock = (struct socket *)file->private_data;
  if (!size) return 0;  // a zero-length read of a socket does nothing
  struct iovec iov = {.iov_base = (void *)buf, .iov_len = size};
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  return sock_recvmsg(sock, &msg, size, file_nonblock(file));
}

// A zero-length write, unlike a zero-length read, goes on to the protocol, where it can mean an
// empty datagram.
ssize_t sock_write(struct file *file, const char __user *buf, size_t size, loff_t *) {
  struct socket *sock = (struct socket *)file->private_data;
  struct iovec iov = {.iov_base = (void *)buf, .iov_len = size};
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_flags = file_nonblock(file);
  // Each write() on a SOCK_SEQPACKET socket is one whole record, so its end is marked here;
  // write() has no flags with which the caller could do it.
  if (sock->type == SOCK_SEQPACKET) msg.msg_flags |= MSG_EOR;
  return sock_sendmsg(sock, &msg, size);
}

unsigned int sock_poll(struct file *file, struct poll_table_struct *wait) {
  struct socket *sock = (struct socket *)file->private_data;
  return sock->ops->poll(file, sock, wait);
}

long sock_ioctl(struct file *file, unsigned cmd, unsigned long arg) {
  struct socket *sock = (struct socket *)file->private_data;
  long err = sock->ops->ioctl(sock, cmd, arg);
  // No device ioctls below the protocols here: what they do not know is invalid.
  if (err == -ENOIOCTLCMD) err = -EINVAL;
  return err;
}

// Ends the ownership that sock_map_fd gave to the file. The file's own inode reference is not
// dropped here.
int sock_close(struct inode *inode, struct file *filp) {
  (void)inode;
  struct socket *sock = (struct socket *)filp->private_data;
  if (sock) sock_release(sock);
  return 0;
}

}  // namespace

// ---- the system calls ----

long sys_socket(int family, int type, int protocol) {
  // The type argument carries flags above its type bits: SOCK_STREAM | SOCK_NONBLOCK splits into
  // type SOCK_STREAM and flags SOCK_NONBLOCK. Any other high bit gives -EINVAL before a socket is
  // made.
  int flags = type & ~SOCK_TYPE_MASK;
  if (flags & ~(SOCK_CLOEXEC | SOCK_NONBLOCK)) return -EINVAL;
  type &= SOCK_TYPE_MASK;
  struct socket *sock;
  int retval = sock_create(family, type, protocol, &sock);
  if (retval < 0) return retval;
  // Masking with PPC_O_NONBLOCK relies on SOCK_NONBLOCK being the same bit.
  retval = sock_map_fd(sock, flags & PPC_O_NONBLOCK);
  if (retval < 0) sock_release(sock);
  return retval;
}

// The undo steps change as ownership moves. A socket without a descriptor is released directly;
// one that has a descriptor belongs to its file and is undone by closing that.
long sys_socketpair(int family, int type, int protocol, int __user *usockvec) {
  int flags = type & ~SOCK_TYPE_MASK;
  if (flags & ~(SOCK_CLOEXEC | SOCK_NONBLOCK)) return -EINVAL;
  type &= SOCK_TYPE_MASK;
  struct socket *sock1, *sock2;
  int err = sock_create(family, type, protocol, &sock1);
  if (err < 0) return err;
  err = sock_create(family, type, protocol, &sock2);
  if (err < 0) {
    sock_release(sock1);
    return err;
  }
  // The two sockets are joined before either gets a descriptor, so no other thread can reach an
  // unconnected end.
  err = sock1->ops->socketpair(sock1, sock2);
  if (err < 0) {
    sock_release(sock2);
    sock_release(sock1);
    return err;
  }
  int fd1 = sock_map_fd(sock1, flags & PPC_O_NONBLOCK);
  if (fd1 < 0) {
    sock_release(sock2);
    sock_release(sock1);
    return fd1;
  }
  int fd2 = sock_map_fd(sock2, flags & PPC_O_NONBLOCK);
  if (fd2 < 0) {
    sock_release(sock2);
    // sock1 now belongs to the file at fd1. Calling sock_release on it as well would drop its
    // references twice.
    sys_close((unsigned)fd1);
    return fd2;
  }
  // If the second store fails, the first number may already be in the user's array, though both
  // descriptors are closed again.
  if (put_user(fd1, &usockvec[0]) || put_user(fd2, &usockvec[1])) {
    sys_close((unsigned)fd2);
    sys_close((unsigned)fd1);
    return -EFAULT;
  }
  return 0;
}

long sys_bind(int fd, struct sockaddr __user *umyaddr, int addrlen) {
  int err;
  struct socket *sock = sockfd_lookup(fd, &err);
  if (!sock) return err;
  struct sockaddr_storage address;
  err = move_addr_to_kernel(umyaddr, addrlen, (struct sockaddr *)&address);
  // The protocol gets the kernel copy of the address, so the user cannot change it between the
  // protocol's checks and its use. A failed copy skips the bind and its error is returned.
  if (err >= 0) err = sock->ops->bind(sock, (struct sockaddr *)&address, addrlen);
  sockfd_put(sock);
  return err;
}

long sys_listen(int fd, int backlog) {
  int err;
  struct socket *sock = sockfd_lookup(fd, &err);
  if (!sock) return err;
  // The unsigned comparison also catches negative values: with the limit at 128, a backlog of -1
  // becomes 4294967295 and is cut to 128, as is 500, while 5 and 0 pass unchanged.
  if ((unsigned)backlog > (unsigned)sysctl_somaxconn) backlog = sysctl_somaxconn;
  err = sock->ops->listen(sock, backlog);
  sockfd_put(sock);
  return err;
}

// The non-blocking mode of the listening file decides whether accept waits. The flags argument
// decides the mode of the new descriptor, which does not inherit it from the listener.
long sys_accept4(int fd, struct sockaddr __user *upeer_sockaddr, int __user *upeer_addrlen, int flags) {
  if (flags & ~(SOCK_CLOEXEC | SOCK_NONBLOCK)) return -EINVAL;
  int err;
  struct socket *sock = sockfd_lookup(fd, &err);
  if (!sock) return err;
  struct socket *newsock = sock_alloc();
  if (!newsock) {
    sockfd_put(sock);
    return -ENFILE;
  }
  newsock->type = sock->type;
  newsock->ops = sock->ops;
  // The reference that sock_release(newsock) will drop. The listening socket already pins this
  // module, so taking another cannot fail.
  __module_get(newsock->ops->owner);
  err = sock->ops->accept(sock, newsock, (int)(sock->file->f_flags & PPC_O_NONBLOCK));
  if (err < 0) goto out_release;
  // The peer's address is delivered before a descriptor exists, so a bad user pointer can still be
  // undone by releasing newsock. That ends the accepted connection too.
  if (upeer_sockaddr) {
    struct sockaddr_storage address;
    int len;
    if (newsock->ops->getname(newsock, (struct sockaddr *)&address, &len, 2) < 0) {
      err = -ECONNABORTED;
      goto out_release;
    }
    err = move_addr_to_user((struct sockaddr *)&address, len, upeer_sockaddr, upeer_addrlen);
    if (err < 0) goto out_release;
  }
  // The last step that can fail. err is now the new descriptor, which is the return value.
  err = sock_map_fd(newsock, flags & PPC_O_NONBLOCK);
  if (err < 0) goto out_release;
  sockfd_put(sock);
  return err;
out_release:
  sock_release(newsock);
  sockfd_put(sock);
  return err;
}

long sys_connect(int fd, struct sockaddr __user *uservaddr, int addrlen) {
  int err;
  struct socket *sock = sockfd_lookup(fd, &err);
  if (!sock) return err;
  struct sockaddr_storage address;
  err = move_addr_to_kernel(uservaddr, addrlen, (struct sockaddr *)&address);
  if (err >= 0)
    err = sock->ops->connect(sock, (struct sockaddr *)&address, addrlen, (int)(sock->file->f_flags & PPC_O_NONBLOCK));
  sockfd_put(sock);
  return err;
}

// Shared by getsockname (peer 0) and getpeername (peer 1). The address goes to the user only when
// the protocol returns exactly 0; any other value is passed back as it is.
static long getname(int fd, struct sockaddr __user *usockaddr, int __user *usockaddr_len, int peer) {
  int err;
  struct socket *sock = sockfd_lookup(fd, &err);
  if (!sock) return err;
  struct sockaddr_storage address;
  int len = 0;
  err = sock->ops->getname(sock, (struct sockaddr *)&address, &len, peer);
  if (!err) err = move_addr_to_user((struct sockaddr *)&address, len, usockaddr, usockaddr_len);
  sockfd_put(sock);
  return err;
}

long sys_getsockname(int fd, struct sockaddr __user *usockaddr, int __user *usockaddr_len) {
  return getname(fd, usockaddr, usockaddr_len, 0);
}

long sys_getpeername(int fd, struct sockaddr __user *usockaddr, int __user *usockaddr_len) {
  return getname(fd, usockaddr, usockaddr_len, 1);
}

long sys_sendto(int fd, void __user *buff, size_t len, unsigned flags, struct sockaddr __user *addr, int addr_len) {
  int err;
  struct socket *sock = sockfd_lookup(fd, &err);
  if (!sock) return err;
  struct sockaddr_storage address;
  struct iovec iov = {.iov_base = buff, .iov_len = len};
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Without an address msg_name stays NULL from the zeroed msghdr, and the destination is left to
  // the protocol, as for send() on a connected socket.
  if (addr) {
    err = move_addr_to_kernel(addr, addr_len, (struct sockaddr *)&address);
    if (err < 0) goto out_put;
    msg.msg_name = &address;
    msg.msg_namelen = addr_len;
  }
  msg.msg_flags = flags | (unsigned)file_nonblock(sock->file);
  err = sock_sendmsg(sock, &msg, len);
out_put:
  sockfd_put(sock);
  return err;
}

long sys_recvfrom(int fd, void __user *ubuf, size_t size, unsigned flags, struct sockaddr __user *addr,
                  int __user *addr_len) {
  int err;
  struct socket *sock = sockfd_lookup(fd, &err);
  if (!sock) return err;
  struct sockaddr_storage address;
  struct iovec iov = {.iov_base = ubuf, .iov_len = size};
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_name = &address;
  // The room available on the way in; the protocol replaces it with the length of the sender's
  // address, which is used for the copy below.
  msg.msg_namelen = sizeof address;
  if (sock->file->f_flags & PPC_O_NONBLOCK) flags |= MSG_DONTWAIT;
  err = sock_recvmsg(sock, &msg, size, (int)flags);
  if (err >= 0 && addr) {
    int err2 = move_addr_to_user((struct sockaddr *)&address, msg.msg_namelen, addr, addr_len);
    // A failed address copy replaces the byte count, so the caller sees the error although data
    // was received.
    if (err2 < 0) err = err2;
  }
  sockfd_put(sock);
  return err;
}

long sys_shutdown(int fd, int how) {
  int err;
  struct socket *sock = sockfd_lookup(fd, &err);
  if (!sock) return err;
  err = sock->ops->shutdown(sock, how);
  sockfd_put(sock);
  return err;
}

long sys_setsockopt(int fd, int level, int optname, char __user *optval, int optlen) {
  // Must come before the cast to unsigned, which would turn -1 into a length of 4294967295.
  if (optlen < 0) return -EINVAL;
  int err;
  struct socket *sock = sockfd_lookup(fd, &err);
  if (!sock) return err;
  // Options at SOL_SOCKET are common to all protocols and handled by the generic code; other
  // levels go to the socket's own protocol.
  if (level == SOL_SOCKET) err = sock_setsockopt(sock, level, optname, optval, (unsigned)optlen);
  else err = sock->ops->setsockopt(sock, level, optname, optval, (unsigned)optlen);
  sockfd_put(sock);
  return err;
}

// optlen is passed on as a user pointer, so reading the buffer size and storing the result's
// length are both left to the handler.
long sys_getsockopt(int fd, int level, int optname, char __user *optval, int __user *optlen) {
  int err;
  struct socket *sock = sockfd_lookup(fd, &err);
  if (!sock) return err;
  if (level == SOL_SOCKET) err = sock_getsockopt(sock, level, optname, optval, optlen);
  else err = sock->ops->getsockopt(sock, level, optname, optval, optlen);
  sockfd_put(sock);
  return err;
}

// The user's msghdr (the board's layout) into the kernel's, with the user
// addresses of its name, vector and control buffer.
static int copy_msghdr_from_user(struct msghdr *kmsg, void __user *umsg) {
  // Fields are converted one by one because the board's pointers and lengths are 32 bits wide,
  // whatever the kernel's own are. msg_iov is still a user address afterwards and must not be
  // followed before msg_iovec_from_user has run. The user's msg_flags are copied too, but both
  // callers overwrite them.
  struct compat_msghdr um;
  if (copy_from_user(&um, umsg, sizeof um)) return -EFAULT;
  kmsg->msg_name = compat_ptr(um.msg_name);
  kmsg->msg_namelen = um.msg_namelen;
  kmsg->msg_iov = (struct iovec *)compat_ptr(um.msg_iov);
  kmsg->msg_iovlen = um.msg_iovlen;
  kmsg->msg_control = compat_ptr(um.msg_control);
  kmsg->msg_controllen = um.msg_controllen;
  kmsg->msg_flags = um.msg_flags;
  return 0;
}

// The message's vector into the kernel: in iovstack, or in an array allocated
// here for a longer one (*iovp says which; the caller frees one that is not
// iovstack), with msg_name pointed at address. The vector's total length, or
// an error.
static int msg_iovec_from_user(struct msghdr *msg, struct iovec *iovstack, struct iovec **iovp,
                               struct sockaddr *address, int mode) {
  // The caller must have set *iovp to iovstack beforehand. With Linux's usual limits of 8 and
  // 1024, 8 elements fit the stack array, 9 are allocated and 1025 are refused, which also bounds
  // the size computed for kmalloc. The array is not freed here if verify_iovec fails, so callers
  // must run their clean-up on errors as well.
  if (msg->msg_iovlen > UIO_MAXIOV) return -EMSGSIZE;
  if (msg->msg_iovlen > UIO_FASTIOV) {
    struct iovec *iov = (struct iovec *)kmalloc(msg->msg_iovlen * sizeof(struct iovec), GFP_KERNEL);
    if (!iov) return -ENOMEM;
    *iovp = iov;
  }
  return verify_iovec(msg, *iovp, address, mode);
}

long sys_sendmsg(int fd, void __user *umsg, unsigned flags) {
  struct msghdr msg = {};
  if (copy_msghdr_from_user(&msg, umsg)) return -EFAULT;
  int err;
  struct socket *sock = sockfd_lookup(fd, &err);
  if (!sock) return err;

  struct sockaddr_storage address;
  struct iovec iovstack[UIO_FASTIOV], *iov = iovstack;
  unsigned char *ctl = NULL;
  int total_len;

  err = msg_iovec_from_user(&msg, iovstack, &iov, (struct sockaddr *)&address, VERIFY_READ);
  if (err < 0) goto out_freeiov;
  total_len = err;

  // err held the vector's length until now. It is preset for the test below, which refuses control
  // data longer than an int can count.
  err = -ENOBUFS;
  if (msg.msg_controllen > INT_MAX) goto out_freeiov;
  if (msg.msg_controllen) {
    size_t klen = 0;
    // Control messages also have a 32-bit layout, so they are rebuilt in a kernel buffer. Its
    // length replaces the user's, since the two layouts can differ in size.
    err = cmsghdr_from_user_to_kern(&msg, &ctl, &klen);
    if (err) goto out_freeiov;
    msg.msg_control = ctl;
    msg.msg_controllen = klen;
  } else {
    // With a zero length the user's pointer may be anything, so it is kept from the protocol.
    msg.msg_control = NULL;
  }
  msg.msg_flags = flags;
  if (sock->file->f_flags & PPC_O_NONBLOCK) msg.msg_flags |= MSG_DONTWAIT;
  err = sock_sendmsg(sock, &msg, (size_t)total_len);
  kfree(ctl);
out_freeiov:
  // Only a vector longer than UIO_FASTIOV was allocated; otherwise iov still points at the stack
  // array.
  if (iov != iovstack) kfree(iov);
  sockfd_put(sock);
  return err;
}

long sys_recvmsg(int fd, void __user *umsg, unsigned int flags) {
  struct msghdr msg = {};
  if (copy_msghdr_from_user(&msg, umsg)) return -EFAULT;
  struct compat_msghdr __user *msg_u = (struct compat_msghdr __user *)umsg;
  int err;
  struct socket *sock = sockfd_lookup(fd, &err);
  if (!sock) return err;

  struct sockaddr_storage addr;
  struct iovec iovstack[UIO_FASTIOV], *iov = iovstack;
  void __user *uaddr;
  unsigned long cmsg_ptr;
  int total_len, len;

  // Remember the user's address buffer: the vector's set-up points msg_name at ours.
  uaddr = msg.msg_name;
  err = msg_iovec_from_user(&msg, iovstack, &iov, (struct sockaddr *)&addr, VERIFY_WRITE);
  if (err < 0) goto out_freeiov;
  total_len = err;

  // The protocol moves msg_control forward as it stores control messages, so the start is kept to
  // work out their size: from 0x1000 to 0x1018 gives a msg_controllen of 24.
  cmsg_ptr = (unsigned long)msg.msg_control;
  // From here msg_flags is an output field, so what the user had in it is discarded. The request's
  // own flags go to sock_recvmsg as an argument.
  msg.msg_flags = flags & MSG_CMSG_CLOEXEC;
  if (sock->file->f_flags & PPC_O_NONBLOCK) flags |= MSG_DONTWAIT;
  err = sock_recvmsg(sock, &msg, (size_t)total_len, (int)flags);
  if (err < 0) goto out_freeiov;
  // Saved because the copies below reuse err; it is the return value only once they have all
  // succeeded.
  len = err;
  if (uaddr) {
    err = move_addr_to_user((struct sockaddr *)&addr, msg.msg_namelen, uaddr, (int __user *)&msg_u->msg_namelen);
    if (err < 0) goto out_freeiov;
  }
  // MSG_CMSG_COMPAT is a marker internal to the kernel and is not shown to the user.
  err = put_user((u32)(msg.msg_flags & ~MSG_CMSG_COMPAT), (u32 __user *)&msg_u->msg_flags);
  if (err) goto out_freeiov;
  err = put_user((u32)((unsigned long)msg.msg_control - cmsg_ptr), (u32 __user *)&msg_u->msg_controllen);
  if (err) goto out_freeiov;
  err = len;
out_freeiov:
  if (iov != iovstack) kfree(iov);
  sockfd_put(sock);
  return err;
}

// socketcall(call, args): the arguments are 32-bit words of the caller's block.
long sys_socketcall(int call, unsigned long __user *args) {
  // call indexes ppc_socketcall_nargs below, so it must be in range first.
  if (call < 1 || call > PPC_SYS_ACCEPT4) return -EINVAL;
  compat_ulong_t ua[6];
  // Only the words that this call takes are read, so a two-argument call touches 8 bytes. A
  // caller's block that ends right there does not cause a fault.
  if (copy_from_user(ua, args, ppc_socketcall_nargs[call] * sizeof(compat_ulong_t))) return -EFAULT;
  unsigned long a[6] = {};
  // Words are widened without sign, and the casts to int bring negative values back: 0xffffffff
  // becomes 4294967295 in a[0] and -1 in a0. Pointers and sizes must stay unsigned.
  for (unsigned i = 0; i < ppc_socketcall_nargs[call]; i++) a[i] = ua[i];
  int a0 = (int)a[0], a1 = (int)a[1];
#define UP(x) ((void __user *)(uintptr_t)(x))
  switch (call) {
    case PPC_SYS_SOCKET: return sys_socket(a0, a1, (int)a[2]);
    case PPC_SYS_BIND: return sys_bind(a0, (struct sockaddr __user *)UP(a[1]), (int)a[2]);
    case PPC_SYS_CONNECT: return sys_connect(a0, (struct sockaddr __user *)UP(a[1]), (int)a[2]);
    case PPC_SYS_LISTEN: return sys_listen(a0, a1);
    // accept is accept4 without flags; send and recv below are likewise sendto and recvfrom
    // without an address.
    case PPC_SYS_ACCEPT: return sys_accept4(a0, (struct sockaddr __user *)UP(a[1]), (int __user *)UP(a[2]), 0);
    case PPC_SYS_GETSOCKNAME:
      return sys_getsockname(a0, (struct sockaddr __user *)UP(a[1]), (int __user *)UP(a[2]));
    case PPC_SYS_GETPEERNAME:
      return sys_getpeername(a0, (struct sockaddr __user *)UP(a[1]), (int __user *)UP(a[2]));
    case PPC_SYS_SOCKETPAIR: return sys_socketpair(a0, a1, (int)a[2], (int __user *)UP(a[3]));
    case PPC_SYS_SEND: return sys_sendto(a0, UP(a[1]), a[2], (unsigned)a[3], NULL, 0);
    case PPC_SYS_SENDTO:
      return sys_sendto(a0, UP(a[1]), a[2], (unsigned)a[3], (struct sockaddr __user *)UP(a[4]), (int)a[5]);
    case PPC_SYS_RECV: return sys_recvfrom(a0, UP(a[1]), a[2], (unsigned)a[3], NULL, NULL);
    case PPC_SYS_RECVFROM:
      return sys_recvfrom(a0, UP(a[1]), a[2], (unsigned)a[3], (struct sockaddr __user *)UP(a[4]),
                          (int __user *)UP(a[5]));
    case PPC_SYS_SHUTDOWN: return sys_shutdown(a0, a1);
    case PPC_SYS_SETSOCKOPT: return sys_setsockopt(a0, a1, (int)a[2], (char __user *)UP(a[3]), (int)a[4]);
    case PPC_SYS_GETSOCKOPT:
      return sys_getsockopt(a0, a1, (int)a[2], (char __user *)UP(a[3]), (int __user *)UP(a[4]));
    case PPC_SYS_SENDMSG: return sys_sendmsg(a0, UP(a[1]), (unsigned)a[2]);
    case PPC_SYS_RECVMSG: return sys_recvmsg(a0, UP(a[1]), (unsigned)a[2]);
    case PPC_SYS_ACCEPT4:
      return sys_accept4(a0, (struct sockaddr __user *)UP(a[1]), (int __user *)UP(a[2]), (int)a[3]);
  }
#undef UP
  return -EINVAL;
}

// ---- kernel sockets ----

EXPORT_SYMBOL(kernel_bind);
// The address is in kernel memory and goes straight to the protocol, without the user copy that
// sys_bind makes.
int kernel_bind(struct socket *sock, struct sockaddr *addr, int addrlen) { return sock->ops->bind(sock, addr, addrlen); }

EXPORT_SYMBOL(kernel_getsockname);
// Gives the local address, as sys_getsockname does, but writes it and its length directly to the
// caller's kernel buffers. The buffer must have room for the family's address, because its size is
// not passed on separately.
int kernel_getsockname(struct socket *sock, struct sockaddr *addr, int *addrlen) {
  return sock->ops->getname(sock, addr, addrlen, 0);
}
