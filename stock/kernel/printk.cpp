// printk, the log ring and the console.
//
// Each line in the ring keeps its "<N>" level prefix, as 2.6.32 stores it: a
// line that does not start with a prefix gets the level of the printk call it
// came from (the call's own prefix or the default level 4). Lines whose level is
// below console_loglevel also go to the console, without the prefix.
#include <stdlib.h>

#include "arch/traps.h"
#include "kernel/host/host.h"
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/notifier.h"
#include "linux/slab.h"
#include "linux/spinlock.h"
#include "linux/interrupt.h"
#include "sim/sim.h"

#define LOG_BUF_LEN (1u << 17)

int console_printk[4] = {7, 4, 1, 7};
int oops_in_progress;

static char log_buf[LOG_BUF_LEN];
static unsigned long log_start, log_end;  // log_end - log_start <= LOG_BUF_LEN
static DEFINE_SPINLOCK(logbuf_lock);
static int new_text_line = 1;
static char printk_buf[1024];
static char console_line[1024];
static size_t console_len;
static int console_line_level;
static void (*console_sink)(const char *, size_t, void *);
static void *console_ctx;

static void emit_log_char(char c) {
  log_buf[log_end % LOG_BUF_LEN] = c;
  log_end++;
  if (log_end - log_start > LOG_BUF_LEN) log_start = log_end - LOG_BUF_LEN;
}

static void console_char(char c, int level) {
  if (console_len == 0) console_line_level = level;
  if (c != '\n' && console_len < sizeof console_line - 1) {
    console_line[console_len++] = c;
    return;
  }
  if (c != '\n') return;
  console_line[console_len] = 0;
  if (console_line_level < console_loglevel && console_sink) console_sink(console_line, console_len, console_ctx);
  console_len = 0;
}

EXPORT_SYMBOL(vprintk);
int vprintk(const char *fmt, va_list args) {
  unsigned long flags;
  spin_lock_irqsave(&logbuf_lock, flags);
  int printed_len = vscnprintf(printk_buf, sizeof printk_buf, fmt, args);
  int current_log_level = default_message_loglevel;
  const char *p = printk_buf;
  // A level at the start of the text starts a new line if the last one is open.
  if (p[0] == '<' && p[1] && p[2] == '>') {
    char c = p[1];
    if (c >= '0' && c <= '7') current_log_level = c - '0';
    if ((c >= '0' && c <= '7') || c == 'd') {
      if (!new_text_line) {
        emit_log_char('\n');
        console_char('\n', current_log_level);
        new_text_line = 1;
      }
    }
    if ((c >= '0' && c <= '7') || c == 'd' || c == 'c') {
      p += 3;
      printed_len -= 3;
    }
  }
  for (; *p; p++) {
    if (new_text_line) {
      emit_log_char('<');
      emit_log_char((char)('0' + current_log_level));
      emit_log_char('>');
      printed_len += 3;
      new_text_line = 0;
    }
    emit_log_char(*p);
    console_char(*p, current_log_level);
    if (*p == '\n') new_text_line = 1;
  }
  spin_unlock_irqrestore(&logbuf_lock, flags);
  return printed_len;
}

EXPORT_SYMBOL(printk);
int printk(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int r = vprintk(fmt, args);
  va_end(args);
  return r;
}

EXPORT_SYMBOL(printk_ratelimit);
int printk_ratelimit(void) { return 1; }

size_t sim_klog_read(char *buf, size_t size) {
  unsigned long flags;
  spin_lock_irqsave(&logbuf_lock, flags);
  size_t n = log_end - log_start;
  if (buf) {
    size_t c = n < size ? n : size;
    for (size_t i = 0; i < c; i++) buf[i] = log_buf[(log_start + i) % LOG_BUF_LEN];
  }
  spin_unlock_irqrestore(&logbuf_lock, flags);
  return n;
}

void sim_klog_clear(void) {
  unsigned long flags;
  spin_lock_irqsave(&logbuf_lock, flags);
  log_start = log_end;
  spin_unlock_irqrestore(&logbuf_lock, flags);
}

void sim_console_set_sink(void (*fn)(const char *, size_t, void *), void *ctx) {
  console_sink = fn;
  console_ctx = ctx;
}

// ---- BUG, WARN ----

EXPORT_SYMBOL(dump_stack);
void dump_stack(void) { printk(KERN_WARNING "Call Trace: (not available)\n"); }

EXPORT_SYMBOL(__bug);
void __bug(const char *file, int line) {
  printk(KERN_CRIT "kernel BUG at %s:%d!\n", file, line);
  panic("BUG at %s:%d", file, line);
}

EXPORT_SYMBOL(__warn);
void __warn(const char *file, int line) {
  printk(KERN_WARNING "WARNING: at %s:%d\n", file, line);
  dump_stack();
}

EXPORT_SYMBOL(might_sleep_check);
void might_sleep_check(const char *file, int line) {
  if (in_atomic()) {
    printk(KERN_ERR "BUG: sleeping function called from invalid context at %s:%d\n", file, line);
    dump_stack();
  }
}

// A core that stops for good (after a reset request, or halted): the board is
// gone, so the process ends unless the host side wants to see it happen.
static void (*sim_halt_handler)(void);
SIM_API void sim_set_halt_handler(void (*fn)(void)) { sim_halt_handler = fn; }

extern "C" void sim_cpu_halt(void) {
  if (sim_halt_handler) sim_halt_handler();
  fflush(stdout);
  host_exit(0);
}
