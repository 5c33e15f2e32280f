#pragma once
#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) (((ma) << MINORBITS) | (mi))
// Device numbers as user space passes them: the old 16-bit form (8-bit major
// and minor, what a 32-bit struct stat holds) and the new 32-bit form.
static inline int old_valid_dev(unsigned int dev) { return MAJOR(dev) < 256 && MINOR(dev) < 256; }
static inline unsigned int old_encode_dev(unsigned int dev) { return (MAJOR(dev) << 8) | MINOR(dev); }
static inline unsigned int new_encode_dev(unsigned int dev) {
  unsigned major = MAJOR(dev), minor = MINOR(dev);
  return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
}
static inline unsigned int new_decode_dev(unsigned int dev) {
  unsigned major = (dev & 0xfff00) >> 8;
  unsigned minor = (dev & 0xff) | ((dev >> 12) & 0xfff00);
  return MKDEV(major, minor);
}
