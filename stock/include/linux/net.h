/*
 * Connects the socket system calls to the protocol families. A family registers a
 * net_proto_family; creating a socket calls its create function, which attaches the protocol's
 * sock and proto_ops to the struct socket. Later operations go through those ops, whether they
 * come from a descriptor by way of sys_socketcall or from kernel code by way of calls such as
 * sock_sendmsg. Constants shared with user programs are checked against the board's ABI at build
 * time.
 */
#pragma once
// The socket layer: struct socket (the file side of a socket), the protocol
// families' operations (struct proto_ops) and their registration, and the
// calls that create and drive sockets from the kernel.
#include "linux/fs.h"
#include "linux/poll.h"
#include "linux/socket.h"
#include "linux/types.h"
#include "linux/wait.h"

struct poll_table_struct;
struct inode;
struct file;
struct net;
struct sock;
struct kiocb;
struct module;

typedef enum {
  SS_FREE = 0,
  SS_UNCONNECTED,
  SS_CONNECTING,
  SS_CONNECTED,
  SS_DISCONNECTING
} socket_state;

enum sock_type {
  SOCK_STREAM = 1,
  SOCK_DGRAM = 2,
  SOCK_RAW = 3,
  SOCK_RDM = 4,
  SOCK_SEQPACKET = 5,
  SOCK_DCCP = 6,
  SOCK_PACKET = 10,
};
// One past the highest type, SOCK_PACKET, so it can size a table indexed by type; 7 to 9 have no
// name here.
#define SOCK_MAX 11
// Separates the type from the flags user space may combine with it: SOCK_STREAM | SOCK_NONBLOCK is
// 0x801, and the mask leaves 1.
#define SOCK_TYPE_MASK 0xf
// Octal, as is the next value: 0x80000 and 0x800, both clear of the type mask.
#define SOCK_CLOEXEC 02000000
#define SOCK_NONBLOCK 04000

// These count from 0 and are not masks; adding one gives a bit for each direction: 1 for reading,
// 2 for writing, 3 for both.
#define SHUT_RD 0
#define SHUT_WR 1
#define SHUT_RDWR 2

// socketcall's calls.
#define SYS_SOCKET 1
#define SYS_BIND 2
#define SYS_CONNECT 3
#define SYS_LISTEN 4
#define SYS_ACCEPT 5
#define SYS_GETSOCKNAME 6
#define SYS_GETPEERNAME 7
#define SYS_SOCKETPAIR 8
#define SYS_SEND 9
#define SYS_RECV 10
#define SYS_SENDTO 11
#define SYS_RECVFROM 12
#define SYS_SHUTDOWN 13
#define SYS_SETSOCKOPT 14
#define SYS_GETSOCKOPT 15
#define SYS_SENDMSG 16
#define SYS_RECVMSG 17
#define SYS_ACCEPT4 18
// User programs pass these numbers directly, so a mismatch must stop the build rather than
// dispatch the wrong call.
static_assert(SYS_SOCKET == PPC_SYS_SOCKET && SYS_BIND == PPC_SYS_BIND && SYS_CONNECT == PPC_SYS_CONNECT &&
                  SYS_LISTEN == PPC_SYS_LISTEN && SYS_ACCEPT == PPC_SYS_ACCEPT && SYS_GETSOCKNAME == PPC_SYS_GETSOCKNAME &&
                  SYS_GETPEERNAME == PPC_SYS_GETPEERNAME && SYS_SOCKETPAIR == PPC_SYS_SOCKETPAIR &&
                  SYS_SEND == PPC_SYS_SEND && SYS_RECV == PPC_SYS_RECV && SYS_SENDTO == PPC_SYS_SENDTO &&
                  SYS_RECVFROM == PPC_SYS_RECVFROM && SYS_SHUTDOWN == PPC_SYS_SHUTDOWN &&
                  SYS_SETSOCKOPT == PPC_SYS_SETSOCKOPT && SYS_GETSOCKOPT == PPC_SYS_GETSOCKOPT &&
                  SYS_SENDMSG == PPC_SYS_SENDMSG && SYS_RECVMSG == PPC_SYS_RECVMSG && SYS_ACCEPT4 == PPC_SYS_ACCEPT4,
              "the kernel's socketcall numbers are the board's");

// socket->flags
#define SOCK_ASYNC_NOSPACE 0
// The values in this group are bit numbers, not masks: SOCK_PASSCRED is bit 3 of flags, which has
// the value 8.
#define SOCK_ASYNC_WAITDATA 1
#define SOCK_NOSPACE 2
#define SOCK_PASSCRED 3
#define SOCK_PASSSEC 4

struct proto_ops;

// Pairs the file side with the protocol side: ops says how to act on the socket, and sk holds the
// protocol's own state.
struct socket {
  socket_state state;
  short type;
  unsigned long flags;
  struct file *file;  // the socket's file, NULL for a kernel socket
  struct sock *sk;
  const struct proto_ops *ops;
  wait_queue_head_t wait;  // sleepers on the socket (sk->sk_sleep)
};

// One table serves all sockets of a protocol, so state belonging to one socket must live in the
// socket or its sk. Operations a protocol lacks can be filled with the sock_no_ functions below.
struct proto_ops {
  int family;
  struct module *owner;
  int (*release)(struct socket *sock);
  int (*bind)(struct socket *sock, struct sockaddr *myaddr, int sockaddr_len);
  int (*connect)(struct socket *sock, struct sockaddr *vaddr, int sockaddr_len, int flags);
  int (*socketpair)(struct socket *sock1, struct socket *sock2);
  // The new connection is attached to newsock, which the caller has allocated beforehand; sock is
  // the listener and stays open.
  int (*accept)(struct socket *sock, struct socket *newsock, int flags);
  // A nonzero peer asks for the remote address instead of the local one.
  int (*getname)(struct socket *sock, struct sockaddr *addr, int *sockaddr_len, int peer);
  unsigned int (*poll)(struct file *file, struct socket *sock, struct poll_table_struct *wait);
  int (*ioctl)(struct socket *sock, unsigned int cmd, unsigned long arg);
  int (*listen)(struct socket *sock, int len);
  int (*shutdown)(struct socket *sock, int flags);
  // The option buffer is a user address and must be copied in, not dereferenced; getsockopt has
  // its length in user memory as well.
  int (*setsockopt)(struct socket *sock, int level, int optname, char __user *optval, unsigned int optlen);
  int (*getsockopt)(struct socket *sock, int level, int optname, char __user *optval, int __user *optlen);
  int (*sendmsg)(struct kiocb *iocb, struct socket *sock, struct msghdr *m, size_t total_len);
  int (*recvmsg)(struct kiocb *iocb, struct socket *sock, struct msghdr *m, size_t total_len, int flags);
};

struct net_proto_family {
  int family;
  // Called on a struct socket that already exists, to attach the protocol to it; kern is nonzero
  // when the kernel itself opens the socket.
  int (*create)(struct net *net, struct socket *sock, int protocol, int kern);
  struct module *owner;
};

#ifdef __cplusplus
extern "C" {
#endif
// A family number has room for one registration, so a second one for the same number fails.
int sock_register(const struct net_proto_family *fam);
void sock_unregister(int family);
// Returns 0 and stores the socket in *res, or returns a negative errno. The kern variant marks the
// socket as the kernel's own.
int sock_create(int family, int type, int proto, struct socket **res);
int sock_create_kern(int family, int type, int proto, struct socket **res);
int __sock_create(struct net *net, int family, int type, int proto, struct socket **res, int kern);
// A kernel socket in the given namespace (for modules that open sockets inside a VRF).
int net_sock_create_kern(struct net *net, int family, int type, int proto, struct socket **res);
// Makes a bare socket without running the family's create, for callers that attach the protocol
// side themselves.
int sock_create_lite(int family, int type, int proto, struct socket **res);
void sock_release(struct socket *sock);
int sock_sendmsg(struct socket *sock, struct msghdr *msg, size_t len);
int sock_recvmsg(struct socket *sock, struct msghdr *msg, size_t size, int flags);
// Returns the new descriptor or a negative errno; flags takes SOCK_CLOEXEC and SOCK_NONBLOCK.
int sock_map_fd(struct socket *sock, int flags);
// The socket of an open descriptor (the file referenced: sockfd_put), or NULL and *err.
struct socket *sockfd_lookup(int fd, int *err);
// Drops the reference through the socket's file, so it suits sockets from sockfd_lookup and not a
// kernel socket, whose file is NULL.
#define sockfd_put(sock) fput((sock)->file)
int kernel_bind(struct socket *sock, struct sockaddr *addr, int addrlen);
int kernel_getsockname(struct socket *sock, struct sockaddr *addr, int *addrlen);

// The generic answers of a protocol that lacks an operation.
int sock_no_bind(struct socket *, struct sockaddr *, int);
// The parameter lists of these functions match the proto_ops members, so they can stand in a table
// directly and callers need no NULL test for those slots.
int sock_no_connect(struct socket *, struct sockaddr *, int, int);
int sock_no_socketpair(struct socket *, struct socket *);
int sock_no_accept(struct socket *, struct socket *, int);
int sock_no_getname(struct socket *, struct sockaddr *, int *, int);
unsigned int sock_no_poll(struct file *, struct socket *, struct poll_table_struct *);
int sock_no_ioctl(struct socket *, unsigned int, unsigned long);
int sock_no_listen(struct socket *, int);
int sock_no_shutdown(struct socket *, int);
int sock_no_setsockopt(struct socket *, int, int, char __user *, unsigned int);
int sock_no_getsockopt(struct socket *, int, int, char __user *, int __user *);
int sock_no_sendmsg(struct kiocb *, struct socket *, struct msghdr *, size_t);
int sock_no_recvmsg(struct kiocb *, struct socket *, struct msghdr *, size_t, int);
#ifdef __cplusplus
}
#endif

// The socketcall (102) entry and the calls it dispatches.
#ifdef __cplusplus
extern "C" {
#endif
// args points to an array of words in user memory, whose number depends on the call: SYS_BIND
// takes three, the descriptor, the address and its length.
long sys_socketcall(int call, unsigned long __user *args);
long sys_socket(int family, int type, int protocol);
long sys_socketpair(int family, int type, int protocol, int __user *usockvec);
long sys_bind(int fd, struct sockaddr __user *umyaddr, int addrlen);
long sys_connect(int fd, struct sockaddr __user *uservaddr, int addrlen);
long sys_listen(int fd, int backlog);
// On entry *upeer_addrlen holds the size of the caller's buffer, on return the length of the
// address.
long sys_accept4(int fd, struct sockaddr __user *upeer_sockaddr, int __user *upeer_addrlen, int flags);
long sys_getsockname(int fd, struct sockaddr __user *usockaddr, int __user *usockaddr_len);
long sys_getpeername(int fd, struct sockaddr __user *usockaddr, int __user *usockaddr_len);
long sys_sendto(int fd, void __user *buff, size_t len, unsigned flags, struct sockaddr __user *addr, int addr_len);
long sys_recvfrom(int fd, void __user *ubuf, size_t size, unsigned flags, struct sockaddr __user *addr,
                  int __user *addr_len);
long sys_shutdown(int fd, int how);
long sys_setsockopt(int fd, int level, int optname, char __user *optval, int optlen);
long sys_getsockopt(int fd, int level, int optname, char __user *optval, int __user *optlen);
long sys_sendmsg(int fd, void __user *msg, unsigned flags);
long sys_recvmsg(int fd, void __user *msg, unsigned int flags);
#ifdef __cplusplus
}
#endif
// Programs also pass these values directly, so they are held to the board's ABI in the same way as
// the call numbers.
static_assert(SOCK_STREAM == PPC_SOCK_STREAM && SOCK_DGRAM == PPC_SOCK_DGRAM && SOCK_RAW == PPC_SOCK_RAW &&
                  SOCK_RDM == PPC_SOCK_RDM && SOCK_SEQPACKET == PPC_SOCK_SEQPACKET && SOCK_DCCP == PPC_SOCK_DCCP &&
                  SOCK_PACKET == PPC_SOCK_PACKET && SOCK_MAX == PPC_SOCK_MAX &&
                  SOCK_TYPE_MASK == PPC_SOCK_TYPE_MASK && SOCK_CLOEXEC == PPC_SOCK_CLOEXEC &&
                  SOCK_NONBLOCK == PPC_SOCK_NONBLOCK && SHUT_RD == PPC_SHUT_RD && SHUT_WR == PPC_SHUT_WR &&
                  SHUT_RDWR == PPC_SHUT_RDWR,
              "the kernel's socket types and shutdown values are the board's");
