#include "hw/e500.h"

#include <cstdio>

#include "hw/machine.h"

namespace hw {

namespace {
// SPRs by number. MCSR bits clear by writing 1; the address registers hold what
// the core latched.
constexpr RegDef kSprs[] = {
    {.name = "MCARU", .offset = SPR_MCARU, .ro_mask = 0xffffffff},
    {.name = "MCSR", .offset = SPR_MCSR, .w1c_mask = 0xffffffff},
    {.name = "MCAR", .offset = SPR_MCAR, .ro_mask = 0xffffffff},
    {.name = "SPRG3", .offset = SPR_SPRG3},
    {.name = "TSR", .offset = SPR_TSR, .w1c_mask = 0xffffffff},
    {.name = "TCR", .offset = SPR_TCR},
};
constexpr RegDef kLaw[] = {
    {.name = "BPTR", .offset = BPTR, .ro_mask = 0x7ff00000},
};
constexpr RegDef kEcm[] = {
    {.name = "EEBPCR", .offset = EEBPCR, .reset = EEBPCR_CPU_EN(0), .ro_mask = 0x00ffffff},
};
}  // namespace

Cores::Cores(Machine *m, const Clock *clock)
    : m_(m),
      spr_{{"e500 core 0", kSprs, clock}, {"e500 core 1", kSprs, clock}},
      law_("local-access", kLaw, clock),
      ecm_("ecm", kEcm, clock),
      law_dev_(this, &law_, "local-access"),
      ecm_dev_(this, &ecm_, "ecm"),
      boot_page_(this),
      clock_(clock) {
  for (unsigned i = 0; i < NR_CORES; i++) {
    dec_[i].c = this;
    dec_[i].cpu = i;
    wdt_[i].c = this;
    wdt_[i].cpu = i;
  }
}

u32 Cores::mfspr(unsigned cpu, unsigned spr) {
  u32 v = 0;
  if (cpu >= NR_CORES) return 0;
  if (spr == SPR_TSR || spr == SPR_TCR) {
    std::lock_guard<std::mutex> g(wdt_lock_);
    spr_[cpu].bus_read(spr, &v);
    return v;
  }
  spr_[cpu].bus_read(spr, &v);
  return v;
}

void Cores::mtspr(unsigned cpu, unsigned spr, u32 val) {
  if (cpu >= NR_CORES) return;
  switch (spr) {
    case SPR_TCR:
    case SPR_TSR:
    case SPR_TBL_W:
    case SPR_TBU_W: {
      std::lock_guard<std::mutex> g(wdt_lock_);
      if (spr == SPR_TCR) {
        spr_[cpu].bus_write(spr, tcr_write(cpu, val));
      } else if (spr == SPR_TSR) {
        spr_[cpu].bus_write(spr, val);
      } else {
        // The time base's halves: the other half stays as it reads now.
        Watchdog &w = wdt_[cpu];
        u64 now = clock_->now_ns(), tb = tb_at(w, now);
        u64 want = spr == SPR_TBL_W ? (tb & 0xffffffff00000000ull) | val : ((u64)val << 32) | (tb & 0xffffffffu);
        w.tb_offset += (s64)(want - tb);
      }
      schedule_watchdog_locked(cpu);
      return;
    }
  }
  spr_[cpu].bus_write(spr, val);
}

void Cores::machine_check(unsigned cpu, u64 pa, bool user, u32 nip, u32 cause) {
  if (cpu >= NR_CORES) return;
  RegBank &r = spr_[cpu];
  r.set(SPR_MCAR, (u32)pa);
  r.set(SPR_MCARU, (u32)(pa >> 32));
  r.set_bits(SPR_MCSR, cause);
  MachineCheckEntry e{.cpu = cpu, .nip = nip, .msr = MSRB_CE | MSRB_ME | MSRB_EE | (user ? MSRB_PR : 0)};
  if (!mchk_vector_) {
    std::fprintf(stderr, "hw: core %u: machine check at 0x%llx with no vector: checkstop\n", cpu,
                 (unsigned long long)pa);
    return;
  }
  mchk_vector_(e);
}

u64 Cores::Block::mmio_read(u64 off, unsigned size) {
  u32 v;
  bank->bus_read((u32)off, &v);
  return v;
}

void Cores::Block::mmio_write(u64 off, u64 val, unsigned size) {
  std::lock_guard<std::recursive_mutex> g(c->lock_);
  u32 old = 0;
  if (!bank->bus_write((u32)off, (u32)val, &old)) return;
  if (bank == &c->law_ && off == BPTR) c->bptr_written(old);
  if (bank == &c->ecm_ && off == EEBPCR) {
    // A core whose enable bit goes up leaves boot hold-off and runs the boot
    // page: the monitor's loop there marks its entry waiting and spins on it.
    for (unsigned n = 1; n < NR_CORES; n++)
      if (!(old & EEBPCR_CPU_EN(n)) && ((u32)val & EEBPCR_CPU_EN(n))) c->reset_core(n);
  }
}

// The boot page appears at 0xfffff000 while translation is on.
void Cores::bptr_written(u32 old) {
  u32 now = law_.get(BPTR);
  if ((old & BPTR_EN) && (!(now & BPTR_EN) || old != now)) m_->unmap(BOOT_PAGE, &boot_page_);
  if ((now & BPTR_EN) && (!(old & BPTR_EN) || old != now)) m_->map(BOOT_PAGE, 0x1000, &boot_page_);
}

u64 Cores::BootPageWindow::mmio_read(u64 off, unsigned size) {
  u64 page = (u64)(c->law_.get(BPTR) & 0x000fffff) << 12;
  return c->m_->bus_read(page + off, size);
}

void Cores::BootPageWindow::mmio_write(u64 off, u64 val, unsigned size) {
  u64 page = (u64)(c->law_.get(BPTR) & 0x000fffff) << 12;
  c->m_->bus_write(page + off, val, size);
}

void Cores::spin_on(unsigned cpu, u32 pa) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (cpu >= NR_CORES) return;
  set_spin(cpu, pa);
  core_[cpu].running = false;
}

// Every RAM write asks whether it hits a spinning core's entry: the count of
// spinning cores lets the common case (none) answer without the lock.
void Cores::set_spin(unsigned cpu, u32 pa) {
  core_[cpu].spin_pa = pa;
  unsigned n = 0;
  for (const Core &c : core_) n += c.spin_pa != 0;
  spinning_.store(n);
}

// The boot page's code: the core writes 1 into its entry's address word and
// spins until someone writes an entry address there.
void Cores::reset_core(unsigned cpu) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (cpu >= NR_CORES) return;
  u32 bptr = law_.get(BPTR);
  if (!(bptr & BPTR_EN)) {
    std::fprintf(stderr, "hw: core %u: reset with no boot page translation: no code to run\n", cpu);
    set_spin(cpu, 0);
    core_[cpu].running = false;
    return;
  }
  u32 entry = ((bptr & 0x000fffff) << 12) + BOOT_PAGE_SPIN + spin::SIZE * cpu;
  core_[cpu].running = false;
  set_spin(cpu, 0);
  m_->bus_write(entry + spin::ADDR_LO, 1, 4);
  m_->bus_write(entry + spin::PIR, cpu, 4);
  set_spin(cpu, entry);
}

void Cores::ram_written(u64 pa, unsigned size) {
  if (!spinning_.load()) return;
  std::lock_guard<std::recursive_mutex> g(lock_);
  for (unsigned n = 0; n < NR_CORES; n++) {
    u32 w = core_[n].spin_pa + spin::ADDR_LO;
    if (core_[n].spin_pa && pa < w + 4 && w < pa + size) check_entry(n);
  }
}

// A changed address word that is no longer 1 releases the core.
void Cores::check_entry(unsigned cpu) {
  Core &c = core_[cpu];
  u32 e = c.spin_pa;
  u64 lo = m_->bus_read(e + spin::ADDR_LO, 4);
  if (lo == 1) return;
  u64 hi = m_->bus_read(e + spin::ADDR_HI, 4);
  u32 pir = (u32)m_->bus_read(e + spin::PIR, 4);
  u64 r3 = (m_->bus_read(e + spin::R3_HI, 4) << 32) | m_->bus_read(e + spin::R3_LO, 4);
  set_spin(cpu, 0);
  c.running = true;
  c.starts++;
  if (hi) std::fprintf(stderr, "hw: core %u: entry above 4 GiB (0x%llx) ignored\n", cpu, (unsigned long long)hi);
  if (start_) start_(cpu, (u32)lo, pir, r3);
}

bool Cores::running(unsigned cpu) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return cpu < NR_CORES && core_[cpu].running;
}

unsigned Cores::starts(unsigned cpu) const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return cpu < NR_CORES ? core_[cpu].starts : 0;
}

// ---- decrementer ----

void Cores::start_decrementer(unsigned cpu, u64 first_ns, u64 period_ns) {
  if (cpu >= NR_CORES || !period_ns || disabled(cpu)) return;
  std::lock_guard<std::mutex> g(dec_lock_);
  Decrementer &d = dec_[cpu];
  if (d.event) m_->events().cancel(d.event);
  d.period_ns = period_ns;
  d.event = m_->events().schedule(first_ns, decrementer_expired, &d, EventQueue::EV_TICK);
}

void Cores::stop_decrementer(unsigned cpu) {
  if (cpu >= NR_CORES) return;
  std::lock_guard<std::mutex> g(dec_lock_);
  Decrementer &d = dec_[cpu];
  if (d.event) m_->events().cancel(d.event);
  d.event = 0;
  d.period_ns = 0;
}

// DEC reached zero: it reloads from DECAR at once (the next expiry is queued
// before the exception is taken, as the hardware reloads it) and the core
// takes its decrementer exception.
void Cores::decrementer_expired(void *cookie, u64 due_ns) {
  Decrementer &d = *static_cast<Decrementer *>(cookie);
  Cores *c = d.c;
  {
    std::lock_guard<std::mutex> g(c->dec_lock_);
    if (!d.period_ns) return;
    d.event = c->m_->events().schedule(due_ns + d.period_ns, decrementer_expired, &d, EventQueue::EV_TICK);
  }
  if (DecrementerFn fn = c->dec_vector_.load()) fn(d.cpu);
}

}  // namespace hw
