// Compressed core files: the ELF core image written as one gzip member (a
// raw deflate stream between the gzip header and trailer), deflated by zlib
// in a workspace and into an output buffer reserved at boot, so that a
// process dying because memory ran out still dumps. Compressed dumps share
// those buffers and so run one at a time under elf_comp_sema.

#include <zlib.h>

#include "asm/uaccess.h"
#include "linux/elfcore.h"
#include "linux/export.h"
#include "linux/gfp.h"
#include "linux/kernel.h"
#include "linux/mm.h"
#include "linux/sched.h"
#include "linux/semaphore.h"
#include "linux/slab.h"

// The deflate parameters of the board's core files.
#define CORE_GZ_LEVEL 7
#define CORE_GZ_WINDOW_BITS (-15)  // raw deflate, 32 KiB window
#define CORE_GZ_MEM_LEVEL 6
#define CORE_GZ_ZERO_SIZE 4096
#define CORE_GZ_OUT_SIZE 40960
#define CORE_GZ_BLOCK_ORDER 4  // 64 KiB, of which CORE_GZ_OUT_SIZE are the output buffer
// zlib's deflate workspace for its largest window and memory level: the
// window (two of it), the hash chains and heads, the pending buffer and the
// state itself.
#define CORE_GZ_WORKSPACE_SIZE ((1UL << 15) * 2 + (1UL << 15) * 2 + (1UL << 15) * 2 + (1UL << 14) * 4 + 16384)

EXPORT_SYMBOL(elf_comp_sema);
DEFINE_SEMAPHORE(elf_comp_sema);
void *elf_init_reserved_workspace;
void *elf_init_reserved_gzbuf;

// The compression state of one dump.
struct gz_state {
  z_stream strm;
  uLong crc;              // zlib's CRC-32 of the uncompressed bytes fed so far
  u32 fed;                // uncompressed bytes fed, modulo 2^32
  unsigned char *zero;    // CORE_GZ_ZERO_SIZE zero bytes
  unsigned char *out;     // the output buffer
  size_t out_size;
  int err;                // the first failed write's error
};

namespace {

static const unsigned char core_gz_header[10] = {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 0x03};

// What zlib asks for comes from the reserved workspace, front to back; a
// dump starts it afresh, and nothing is given back before the dump ends.
struct workspace {
  unsigned char *base;
  size_t size, used;
};

voidpf ws_alloc(voidpf opaque, uInt items, uInt size) {
  struct workspace *ws = (struct workspace *)opaque;
  size_t n = ((size_t)items * size + 15) & ~(size_t)15;
  if (n > ws->size - ws->used) return Z_NULL;
  void *p = ws->base + ws->used;
  ws->used += n;
  return p;
}

void ws_free(voidpf, voidpf) {}

}  // namespace

extern "C" {

// Feeds data to the stream and writes what deflate produced: 1 when every
// piece of compressed output went to the file in full, 0 otherwise.
int dump_gz_write(struct file *file, const void *data, size_t len, struct gz_state *gz);
int writenote_gz(const struct memelfnote *men, struct file *file, loff_t *foffset, struct gz_state *gz);

int dump_gz_write(struct file *file, const void *data, size_t len, struct gz_state *gz) {
  if (gz->err) return 0;
  gz->crc = crc32(gz->crc, (const Bytef *)data, (uInt)len);
  gz->fed += (u32)len;
  gz->strm.next_in = (Bytef *)data;
  gz->strm.avail_in = (uInt)len;
  size_t have;
  do {
    gz->strm.next_out = gz->out;
    gz->strm.avail_out = (uInt)gz->out_size;
    int ret = deflate(&gz->strm, Z_NO_FLUSH);
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      gz->err = -EIO;
      return 0;
    }
    have = gz->out_size - gz->strm.avail_out;
    if (have) {
      int err = dump_write(file, gz->out, have);
      if (err) {
        gz->err = err;
        return 0;
      }
    }
  } while (have);
  return 1;
}

}  // extern "C"

namespace {

// Zeros until n more uncompressed bytes have been fed, in pieces of the zero buffer.
int feed_zeros(struct file *file, size_t n, struct gz_state *gz) {
  while (n) {
    size_t piece = min(n, (size_t)CORE_GZ_ZERO_SIZE);
    if (!dump_gz_write(file, gz->zero, piece, gz)) return 0;
    n -= piece;
  }
  return 1;
}

// Zeros until the uncompressed count is a multiple of 4; the padding is added to *foffset.
int pad4(struct file *file, loff_t *foffset, struct gz_state *gz) {
  size_t pad = (4 - (gz->fed & 3)) & 3;
  *foffset += pad;
  return feed_zeros(file, pad, gz);
}

}  // namespace

extern "C" {

int writenote_gz(const struct memelfnote *men, struct file *file, loff_t *foffset, struct gz_state *gz) {
  struct elf32_note en;
  size_t namesz = strlen(men->name) + 1;
  en.n_namesz = (u32)namesz;
  en.n_descsz = men->datasz;
  en.n_type = men->type;
  if (!dump_gz_write(file, &en, sizeof en, gz)) return 0;
  *foffset += sizeof en;
  if (!dump_gz_write(file, men->name, namesz, gz)) return 0;
  *foffset += namesz;
  if (!pad4(file, foffset, gz)) return 0;
  if (!dump_gz_write(file, men->data, men->datasz, gz)) return 0;
  *foffset += men->datasz;
  return pad4(file, foffset, gz);
}

void elf_core_gzip_reserve(void) {
  elf_init_reserved_workspace = kmalloc(CORE_GZ_WORKSPACE_SIZE, GFP_KERNEL);
  struct page *block = alloc_pages(GFP_KERNEL | __GFP_COMP, CORE_GZ_BLOCK_ORDER);
  elf_init_reserved_gzbuf = block ? page_address(block) : NULL;
  if (!elf_init_reserved_workspace || !elf_init_reserved_gzbuf) panic("Unable to reserve memory for core dump\n");
}

// The ELF core image of the current process, exactly as the plain writer
// lays it out, through deflate. A dump cut short (by the limit or a failed
// write) still ends its stream and writes the trailer, so the file is one
// complete gzip member of the image as far as it went.
EXPORT_SYMBOL(elf_core_dump_compressed);
int elf_core_dump_compressed(long signr, struct pt_regs *regs, struct file *file, unsigned long limit) {
  struct mm_struct *mm = current->mm;
  struct elf_note_info info = {};
  struct elf32_hdr *elf = NULL;
  struct gz_state gz = {};
  struct workspace ws = {.base = (unsigned char *)elf_init_reserved_workspace,
                         .size = CORE_GZ_WORKSPACE_SIZE, .used = 0};
  unsigned long size = 0, mm_flags;
  loff_t offset = 0, dataoff, foffset;
  int segs = mm->map_count + 1;
  bool has_dumped = false;

  if (down_interruptible(&elf_comp_sema)) {
    printk("Error acquiring elf compress semaphore");
    return 0;
  }
  memset(ws.base, 0, ws.size);
  gz.strm.zalloc = ws_alloc;
  gz.strm.zfree = ws_free;
  gz.strm.opaque = &ws;
  if (deflateInit2(&gz.strm, CORE_GZ_LEVEL, Z_DEFLATED, CORE_GZ_WINDOW_BITS, CORE_GZ_MEM_LEVEL,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    up(&elf_comp_sema);
    return 0;
  }
  gz.zero = (unsigned char *)kzalloc(CORE_GZ_ZERO_SIZE, GFP_KERNEL);
  gz.out = (unsigned char *)elf_init_reserved_gzbuf;
  gz.out_size = CORE_GZ_OUT_SIZE;
  memset(gz.out, 0, gz.out_size);
  gz.crc = crc32(0L, Z_NULL, 0);
  elf = gz.zero ? (struct elf32_hdr *)kmalloc(sizeof *elf, GFP_KERNEL) : NULL;
  if (!elf || !fill_note_info(&info, signr, regs)) goto out;
  has_dumped = true;
  __atomic_or_fetch(&current->flags, PF_DUMPCORE, __ATOMIC_RELAXED);

  {
    mm_segment_t fs = get_fs();
    set_fs(KERNEL_DS);
    fill_elf_header(elf, segs);
    offset += sizeof(*elf) + segs * sizeof(struct elf32_phdr);
    foffset = offset;
    struct elf32_phdr phdr;
    fill_elf_note_phdr(&phdr, (int)info.size, offset);
    offset += info.size;
    dataoff = offset = roundup(offset, ELF_EXEC_PAGESIZE);
    mm_flags = READ_ONCE(mm->flags);

    size += sizeof core_gz_header;
    if (size > limit) goto end;
    gz.err = dump_write(file, core_gz_header, sizeof core_gz_header);
    if (gz.err) goto end;
    size += sizeof(*elf);
    if (size > limit || !dump_gz_write(file, elf, sizeof(*elf), &gz)) goto end;
    size += sizeof phdr;
    if (size > limit || !dump_gz_write(file, &phdr, sizeof phdr, &gz)) goto end;
    for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
      fill_elf_load_phdr(&phdr, vma, offset, mm_flags);
      offset += (u32)phdr.p_filesz;
      size += sizeof phdr;
      if (size > limit || !dump_gz_write(file, &phdr, sizeof phdr, &gz)) goto end;
    }
    // The notes: each thread's first, the process's two after the first
    // thread's, then the thread's others.
    {
      bool first = true;
      for (struct elf_thread_core_info *t = info.thread; t; t = t->next, first = false) {
        if (!writenote_gz(&t->notes[0], file, &foffset, &gz)) goto end;
        if (first && !writenote_gz(&info.psinfo, file, &foffset, &gz)) goto end;
        if (first && !writenote_gz(&info.auxv, file, &foffset, &gz)) goto end;
        for (int i = 1; i < info.thread_notes; ++i)
          if (t->notes[i].data && !writenote_gz(&t->notes[i], file, &foffset, &gz)) goto end;
      }
    }
    if ((loff_t)gz.fed < dataoff && !feed_zeros(file, (size_t)(dataoff - gz.fed), &gz)) goto end;

    for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
      unsigned long vend = vma->vm_start + vma_dump_size(vma, mm_flags);
      for (unsigned long addr = vma->vm_start; addr < vend; addr += PAGE_SIZE) {
        size += PAGE_SIZE;
        struct page *page = get_dump_page(addr);
        int ok;
        if (page) {
          ok = dump_gz_write(file, page_address(page), PAGE_SIZE, &gz);
          put_page(page);
        } else {
          ok = feed_zeros(file, PAGE_SIZE, &gz);
        }
        if (!ok || size > limit) goto end;
      }
    }

  end:
    // The end of the stream, written unless a write failed already.
    for (;;) {
      gz.strm.next_in = Z_NULL;
      gz.strm.avail_in = 0;
      gz.strm.next_out = gz.out;
      gz.strm.avail_out = (uInt)gz.out_size;
      int ret = deflate(&gz.strm, Z_FINISH);
      size_t have = gz.out_size - gz.strm.avail_out;
      if (have && !gz.err) gz.err = dump_write(file, gz.out, have);
      if (gz.err || ret == Z_STREAM_END || !have || (ret != Z_OK && ret != Z_BUF_ERROR)) break;
    }
    if (!gz.err) {
      unsigned char trailer[8];
      u32 crc = (u32)gz.crc, fed = gz.fed;
      for (int i = 0; i < 4; i++) trailer[i] = (unsigned char)(crc >> (8 * i));
      for (int i = 0; i < 4; i++) trailer[4 + i] = (unsigned char)(fed >> (8 * i));
      gz.err = dump_write(file, trailer, sizeof trailer);
    }
    set_fs(fs);
  }

out:
  deflateEnd(&gz.strm);
  free_note_info(&info);
  kfree(gz.zero);
  kfree(elf);
  up(&elf_comp_sema);
  if (has_dumped && gz.err) return gz.err;
  return has_dumped ? 1 : 0;
}

}  // extern "C"
