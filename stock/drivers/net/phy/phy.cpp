// The PHY state machine: run once a second from the kernel's workqueue (and at
// once after a PHY interrupt), it starts auto-negotiation, follows the link and
// tells the network device through its carrier and the driver's adjust_link.
#include "linux/export.h"
#include "linux/kernel.h"
#include "linux/phy.h"
#include "tova/phy.h"

namespace {

// Follows a PHY's link as a state machine that lives in phydev->state and is guarded by
// phydev->lock. phy_start and phy_stop only move the state; the next run of phy_state_machine acts
// on it, reading the PHY, setting the carrier and calling adjust_link. An interrupt masks its line
// and queues phy_change, which marks the link as changed and runs the machine at once.
// phy_start_aneg programs the mode and picks the state that waits for it. Functions that take the
// lock must be called without it.
int phy_read_status(struct phy_device *phydev) { return phydev->drv->read_status(phydev); }

// Negative is a read error, 0 means still negotiating, and a positive value means complete, so
// callers test for > 0 and not for 1.
int phy_aneg_done(struct phy_device *phydev) {
  int retval = phy_read(phydev, MII_BMSR);
  return (retval < 0) ? retval : (retval & BMSR_ANEGCOMPLETE);
}

int phy_clear_interrupt(struct phy_device *phydev) {
  return phydev->drv->ack_interrupt ? phydev->drv->ack_interrupt(phydev) : 0;
}

int phy_config_interrupt(struct phy_device *phydev, u32 interrupts) {
  // Stored first, because the driver's config_intr gets only phydev and has no other argument that
  // tells it what to set.
  phydev->interrupts = interrupts;
  return phydev->drv->config_intr ? phydev->drv->config_intr(phydev) : 0;
}

int phy_enable_interrupts(struct phy_device *phydev) {
  // Old events are cleared before the PHY may interrupt, so that a stale one does not fire at
  // once.
  int err = phy_clear_interrupt(phydev);
  if (err < 0) return err;
  return phy_config_interrupt(phydev, PHY_INTERRUPT_ENABLED);
}

int phy_disable_interrupts(struct phy_device *phydev) {
  // The reverse of enabling: sources go off first, so no new event can arrive after the
  // acknowledge.
  int err = phy_config_interrupt(phydev, PHY_INTERRUPT_DISABLED);
  if (err) return err;
  return phy_clear_interrupt(phydev);
}

// The fastest mode the PHY supports, for a forced link after auto-negotiation
// gave nothing.
struct phy_setting {
  int speed, duplex;
  u32 setting;
};
// The order matters: from fastest to slowest, full duplex before half. A higher index is a slower
// mode, and the searches below only walk forward.
const struct phy_setting settings[] = {
    {.speed = SPEED_1000, .duplex = DUPLEX_FULL, .setting = SUPPORTED_1000baseT_Full},
    {.speed = SPEED_1000, .duplex = DUPLEX_HALF, .setting = SUPPORTED_1000baseT_Half},
    {.speed = SPEED_100, .duplex = DUPLEX_FULL, .setting = SUPPORTED_100baseT_Full},
    {.speed = SPEED_100, .duplex = DUPLEX_HALF, .setting = SUPPORTED_100baseT_Half},
    {.speed = SPEED_10, .duplex = DUPLEX_FULL, .setting = SUPPORTED_10baseT_Full},
    {.speed = SPEED_10, .duplex = DUPLEX_HALF, .setting = SUPPORTED_10baseT_Half},
};
constexpr int MAX_NUM_SETTINGS = ARRAY_SIZE(settings);

// A pair that is not in the table gives the last index, 10/half. That covers a new phy_device,
// whose speed is 0 and duplex is -1.
int phy_find_setting(int speed, int duplex) {
  int idx = 0;
  while (idx < MAX_NUM_SETTINGS && (settings[idx].speed != speed || settings[idx].duplex != duplex)) idx++;
  return idx < MAX_NUM_SETTINGS ? idx : MAX_NUM_SETTINGS - 1;
}

// Starts at idx itself. With only 100/full and 10/half supported, idx 0 gives 2 and idx 3 gives 5.
// If nothing from idx on is supported, the last entry is returned whether or not the PHY has it.
int phy_find_valid(int idx, u32 features) {
  while (idx < MAX_NUM_SETTINGS && !(settings[idx].setting & features)) idx++;
  return idx < MAX_NUM_SETTINGS ? idx : MAX_NUM_SETTINGS - 1;
}

void phy_sanitize_settings(struct phy_device *phydev) {
  u32 features = phydev->supported;
  if (!(features & SUPPORTED_Autoneg)) phydev->autoneg = AUTONEG_DISABLE;
  // A supported mode is kept as it is; an unsupported one moves down to the next slower mode the
  // PHY has.
  int idx = phy_find_valid(phy_find_setting(phydev->speed, phydev->duplex), features);
  phydev->speed = settings[idx].speed;
  phydev->duplex = settings[idx].duplex;
}

// The next slower mode, when a forced link does not come up.
void phy_force_reduction(struct phy_device *phydev) {
  int idx = phy_find_setting(phydev->speed, phydev->duplex);
  // From 1000/full (0) the search starts at 1, and a PHY without 1000/half lands on 100/full (2).
  // From 10/half (5) it starts at 6, past the table, and phy_find_valid brings it back to 5, so
  // the slowest mode is tried again.
  idx++;
  idx = phy_find_valid(idx, phydev->supported);
  phydev->speed = settings[idx].speed;
  phydev->duplex = settings[idx].duplex;
  pr_info("Trying %d/%s\n", phydev->speed, DUPLEX_FULL == phydev->duplex ? "FULL" : "HALF");
}

// Takes the lock itself, so callers must have released it. The machine keeps running and takes the
// link down on its next run in PHY_HALTED.
void phy_error(struct phy_device *phydev) {
  mutex_lock(&phydev->lock);
  phydev->state = PHY_HALTED;
  mutex_unlock(&phydev->lock);
}

irqreturn_t phy_interrupt(int irq, void *phy_dat) {
  struct phy_device *phydev = (struct phy_device *)phy_dat;
  // The line is shared, so a halted PHY leaves the interrupt to the other handlers.
  if (PHY_HALTED == phydev->state) return IRQ_NONE;
  // The PHY is read and acknowledged from process context; keep the line
  // off until then.
  disable_irq_nosync(irq);
  // Counts the disables not yet matched by an enable. phy_change takes one off when it turns the
  // line on again, and phy_stop_interrupts settles what is left.
  atomic_inc(&phydev->irq_disable);
  schedule_work(&phydev->phy_queue);
  return IRQ_HANDLED;
}

void phy_change(struct work_struct *work) {
  struct phy_device *phydev = container_of(work, struct phy_device, phy_queue);
  int err;
  // Another device on the shared line may have raised the interrupt; then only the line is turned
  // on again.
  if (phydev->drv->did_interrupt && !phydev->drv->did_interrupt(phydev)) goto ignore;
  // phydev->interrupts and the PHY's interrupt enable are written under the
  // lock, as phy_stop and the state machine write them: a link taken down
  // meanwhile stays halted with its interrupts off.
  mutex_lock(&phydev->lock);
  err = phy_disable_interrupts(phydev);
  // Only a settled state changes. In PHY_AN or PHY_FORCING the machine is already reading the
  // link, and moving it would cut the negotiation or the timeout short.
  if (!err && (PHY_RUNNING == phydev->state || PHY_NOLINK == phydev->state)) phydev->state = PHY_CHANGELINK;
  mutex_unlock(&phydev->lock);
  if (err) goto phy_err;
  // The line comes on while the PHY's own interrupt is still off; the PHY is enabled after that,
  // and only if phy_stop has not halted it in between.
  atomic_dec(&phydev->irq_disable);
  enable_irq(phydev->irq);
  mutex_lock(&phydev->lock);
  if (PHY_HALTED != phydev->state) err = phy_config_interrupt(phydev, PHY_INTERRUPT_ENABLED);
  mutex_unlock(&phydev->lock);
  if (err) goto irq_enable_err;
  // The pending timed run is replaced by one with no delay, so the change is handled now and not
  // up to a period later.
  cancel_delayed_work_sync(&phydev->state_queue);
  schedule_delayed_work(&phydev->state_queue, 0);
  return;

ignore:
  atomic_dec(&phydev->irq_disable);
  enable_irq(phydev->irq);
  return;

irq_enable_err:
  // The line was already enabled above, so it is disabled and counted again. A failure that jumps
  // straight to phy_err still has the disable made by phy_interrupt.
  disable_irq(phydev->irq);
  atomic_inc(&phydev->irq_disable);
phy_err:
  phy_error(phydev);
}

}  // namespace

extern "C" {

EXPORT_SYMBOL(phy_start_aneg);
int phy_start_aneg(struct phy_device *phydev) {
  mutex_lock(&phydev->lock);
  if (AUTONEG_DISABLE == phydev->autoneg) phy_sanitize_settings(phydev);
  int err = phydev->drv->config_aneg(phydev);
  // The hardware is configured in either case, but a halted PHY stays halted: only phy_start may
  // wake it.
  if (err >= 0 && phydev->state != PHY_HALTED) {
    if (AUTONEG_ENABLE == phydev->autoneg) {
      phydev->state = PHY_AN;
      // Counted in runs of the state machine, which takes one off for each run without a result.
      phydev->link_timeout = PHY_AN_TIMEOUT;
    } else {
      phydev->state = PHY_FORCING;
      phydev->link_timeout = PHY_FORCE_TIMEOUT;
    }
  }
  mutex_unlock(&phydev->lock);
  return err;
}

EXPORT_SYMBOL(phy_start_machine);
void phy_start_machine(struct phy_device *phydev, void (*handler)(struct net_device *)) {
  phydev->adjust_state = handler;
  // The machine requeues itself after this first run, so it goes on until phy_stop_machine cancels
  // it.
  schedule_delayed_work(&phydev->state_queue, HZ);
}

EXPORT_SYMBOL(phy_stop_machine);
void phy_stop_machine(struct phy_device *phydev) {
  // Must come before the lock is taken: the call waits for a running machine, which needs that
  // lock to finish.
  cancel_delayed_work_sync(&phydev->state_queue);
  mutex_lock(&phydev->lock);
  // Relies on the order of the state values. Anything past PHY_UP goes back to it, so a restarted
  // machine negotiates afresh, while earlier states are kept.
  if (phydev->state > PHY_UP) phydev->state = PHY_UP;
  mutex_unlock(&phydev->lock);
  phydev->adjust_state = NULL;
}

EXPORT_SYMBOL(phy_start_interrupts);
int phy_start_interrupts(struct phy_device *phydev) {
  // The work item and the counter must be ready before request_irq, since the handler uses both
  // and may run as soon as it is installed.
  INIT_WORK(&phydev->phy_queue, phy_change);
  atomic_set(&phydev->irq_disable, 0);
  if (request_irq(phydev->irq, phy_interrupt, IRQF_SHARED, "phy_interrupt", phydev) < 0) {
    printk(KERN_WARNING "%s: Can't get IRQ %d (PHY)\n", phydev->bus->name, phydev->irq);
    // Losing the interrupt is not an error: the machine polls from now on, and the caller sees
    // success.
    phydev->irq = PHY_POLL;
    return 0;
  }
  mutex_lock(&phydev->lock);
  int err = phy_enable_interrupts(phydev);
  mutex_unlock(&phydev->lock);
  return err;
}

EXPORT_SYMBOL(phy_stop_interrupts);
int phy_stop_interrupts(struct phy_device *phydev) {
  mutex_lock(&phydev->lock);
  int err = phy_disable_interrupts(phydev);
  mutex_unlock(&phydev->lock);
  if (err) phy_error(phydev);
  // The handler goes first, so nothing can queue phy_change once the work is cancelled. The loop
  // then settles the counter: at 1 it enables the line once (1 to 0) and stops at -1; at 0 it
  // enables nothing.
  free_irq(phydev->irq, phydev);
  // A change already scheduled runs to its end; the line is left as it was.
  cancel_work_sync(&phydev->phy_queue);
  while (atomic_dec_return(&phydev->irq_disable) >= 0) enable_irq(phydev->irq);
  return err;
}

EXPORT_SYMBOL(phy_start);
void phy_start(struct phy_device *phydev) {
  mutex_lock(&phydev->lock);
  // Only the state changes here. PHY_UP makes the next run start auto-negotiation, while
  // PHY_RESUMING turns interrupts on and picks up the link as it is.
  switch (phydev->state) {
    case PHY_STARTING:
      phydev->state = PHY_PENDING;
      break;
    case PHY_READY:
      phydev->state = PHY_UP;
      break;
    case PHY_HALTED:
      phydev->state = PHY_RESUMING;
      break;
    default:
      break;
  }
  tova_phy_start(phydev);
  mutex_unlock(&phydev->lock);
}

EXPORT_SYMBOL(phy_stop);
void phy_stop(struct phy_device *phydev) {
  mutex_lock(&phydev->lock);
  if (PHY_HALTED == phydev->state) goto out_unlock;
  tova_phy_stop(phydev);
  if (phydev->irq != PHY_POLL) {
    // Nothing more from the PHY until it starts again.
    phy_config_interrupt(phydev, PHY_INTERRUPT_DISABLED);
    phy_clear_interrupt(phydev);
  }
  // The carrier is not touched here; the machine's next run sees PHY_HALTED with link still set
  // and takes it down.
  phydev->state = PHY_HALTED;
out_unlock:
  mutex_unlock(&phydev->lock);
}

EXPORT_SYMBOL(phy_ethtool_gset);
// Reports the values last stored in phydev; neither the PHY nor the lock is touched.
int phy_ethtool_gset(struct phy_device *phydev, struct ethtool_cmd *cmd) {
  cmd->supported = phydev->supported;
  cmd->advertising = phydev->advertising;
  cmd->speed = (u16)phydev->speed;
  cmd->duplex = (u8)phydev->duplex;
  cmd->port = PORT_MII;
  cmd->phy_address = (u8)phydev->addr;
  cmd->transceiver = XCVR_EXTERNAL;
  cmd->autoneg = (u8)phydev->autoneg;
  return 0;
}

EXPORT_SYMBOL(phy_state_machine);
// Reads the link after a start or a resume: running with the carrier on, or
// waiting for a link; the attached device hears of it either way.
static int phy_resume_status(struct phy_device *phydev) {
  int err = phy_read_status(phydev);
  if (err) return err;
  if (phydev->link) {
    phydev->state = PHY_RUNNING;
    netif_carrier_on(phydev->attached_dev);
  } else {
    phydev->state = PHY_NOLINK;
  }
  phydev->adjust_link(phydev->attached_dev);
  return 0;
}

void phy_state_machine(struct work_struct *work) {
  struct delayed_work *dwork = to_delayed_work(work);
  struct phy_device *phydev = container_of(dwork, struct phy_device, state_queue);
  // Set in the switch and acted on after the unlock, because phy_start_aneg takes the same lock.
  int needs_aneg = 0;
  int err = 0;

  mutex_lock(&phydev->lock);
  if (phydev->adjust_state) phydev->adjust_state(phydev->attached_dev);

  switch (phydev->state) {
    case PHY_DOWN:
    case PHY_STARTING:
    case PHY_READY:
    case PHY_PENDING:
      break;
    case PHY_UP:
      // The state stays PHY_UP until phy_start_aneg succeeds and moves it to PHY_AN or
      // PHY_FORCING.
      needs_aneg = 1;
      phydev->link_timeout = PHY_AN_TIMEOUT;
      break;
    case PHY_AN:
      err = phy_read_status(phydev);
      if (err < 0) break;
      // No link: stop waiting for auto-negotiation.
      if (!phydev->link) {
        phydev->state = PHY_NOLINK;
        netif_carrier_off(phydev->attached_dev);
        phydev->adjust_link(phydev->attached_dev);
        break;
      }
      err = phy_aneg_done(phydev);
      if (err < 0) break;
      if (err > 0) {
        phydev->state = PHY_RUNNING;
        netif_carrier_on(phydev->attached_dev);
        phydev->adjust_link(phydev->attached_dev);
      } else if (0 == phydev->link_timeout--) {
        // The test sees the value before the decrement, so a timeout of 2 passes runs at 2 and 1
        // and expires on the third, at 0.
        needs_aneg = 1;
        if (phydev->drv->flags & PHY_HAS_MAGICANEG) break;
        // Auto-negotiation gave nothing: force the fastest mode and work down.
        int idx = phy_find_valid(0, phydev->supported);
        // phy_start_aneg sees auto-negotiation disabled, programs this mode and moves to
        // PHY_FORCING, where the slower modes are tried.
        phydev->speed = settings[idx].speed;
        phydev->duplex = settings[idx].duplex;
        phydev->autoneg = AUTONEG_DISABLE;
        pr_info("Trying %d/%s\n", phydev->speed, DUPLEX_FULL == phydev->duplex ? "FULL" : "HALF");
      }
      break;
    case PHY_NOLINK:
      err = phy_read_status(phydev);
      if (err) break;
      if (tova_phy_force_link(phydev)) {
        phydev->adjust_link(phydev->attached_dev);
      } else if (phydev->link) {
        phydev->state = PHY_RUNNING;
        netif_carrier_on(phydev->attached_dev);
        phydev->adjust_link(phydev->attached_dev);
      }
      break;
    case PHY_FORCING:
      // Only the link bit is read: speed and duplex are the ones being forced and must not be
      // overwritten.
      err = genphy_update_link(phydev);
      if (err) break;
      if (!tova_phy_force_link(phydev)) {
        if (phydev->link) {
          phydev->state = PHY_RUNNING;
          netif_carrier_on(phydev->attached_dev);
        } else if (0 == phydev->link_timeout--) {
          phy_force_reduction(phydev);
          // Programs the slower mode and, through phy_start_aneg, loads a new timeout for it.
          needs_aneg = 1;
        }
      }
      phydev->adjust_link(phydev->attached_dev);
      break;
    case PHY_RUNNING:
      // A polled PHY is read again at every run; the forced one stays up.
      if (PHY_POLL == phydev->irq && !tova_phy_stays_running(phydev)) phydev->state = PHY_CHANGELINK;
      break;
    case PHY_CHANGELINK:
      // A polled PHY gets here on the run after PHY_RUNNING changed its state, so a steady link is
      // read on every second run.
      err = phy_read_status(phydev);
      if (err) break;
      if (phydev->link) {
        phydev->state = PHY_RUNNING;
        netif_carrier_on(phydev->attached_dev);
      } else {
        phydev->state = PHY_NOLINK;
        netif_carrier_off(phydev->attached_dev);
      }
      phydev->adjust_link(phydev->attached_dev);
      // phy_change may have left the PHY's interrupt off, so it is set again once the link has
      // been read.
      if (PHY_POLL != phydev->irq) err = phy_config_interrupt(phydev, PHY_INTERRUPT_ENABLED);
      break;
    case PHY_HALTED:
      // Clearing link makes this happen once; later runs in PHY_HALTED do nothing.
      if (phydev->link) {
        phydev->link = 0;
        netif_carrier_off(phydev->attached_dev);
        phydev->adjust_link(phydev->attached_dev);
      }
      break;
    case PHY_RESUMING:
      err = phy_clear_interrupt(phydev);
      if (err) break;
      err = phy_config_interrupt(phydev, PHY_INTERRUPT_ENABLED);
      if (err) break;
      if (AUTONEG_ENABLE == phydev->autoneg) {
        // Above 0 the result is read right away; 0 goes back to waiting in PHY_AN with a full
        // timeout.
        err = phy_aneg_done(phydev);
        if (err < 0) break;
        // Auto-negotiation ended while the PHY was halted: read the result.
        if (err > 0) {
          err = phy_resume_status(phydev);
          if (err) break;
        } else {
          phydev->state = PHY_AN;
          phydev->link_timeout = PHY_AN_TIMEOUT;
        }
      } else {
        err = phy_resume_status(phydev);
        if (err) break;
      }
      break;
  }
  mutex_unlock(&phydev->lock);

  if (needs_aneg) err = phy_start_aneg(phydev);
  // Only negative values halt the PHY; a positive result from a driver's config_aneg is not an
  // error.
  if (err < 0) phy_error(phydev);
  // Requeued in every state, even PHY_HALTED, since phy_start only sets a state and counts on a
  // later run to see it.
  schedule_delayed_work(&phydev->state_queue, PHY_STATE_TIME * HZ);
}

}  // extern "C"
