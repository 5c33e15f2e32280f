// The USB mass-storage activity callback: one slot that an outside module fills,
// called around every SCSI command the storage thread runs.
#include "linux/export.h"
#include "linux/kernel.h"
#include "tova/board.h"

#define QEL_USB_CB_STORAGE 1

extern "C" {

qel_usb_cb_t qel_usb_cbs[2];
int qel_nec_rh_delay = 300;

EXPORT_SYMBOL(qel_usb_callback_register);
int qel_usb_callback_register(int type, qel_usb_cb_t cb) {
  if (type != QEL_USB_CB_STORAGE) return -EINVAL;
  if (qel_usb_cbs[QEL_USB_CB_STORAGE]) return -EBUSY;
  qel_usb_cbs[QEL_USB_CB_STORAGE] = cb;
  return 0;
}

EXPORT_SYMBOL(qel_usb_callback_unregister);
int qel_usb_callback_unregister(int type) {
  if (type != QEL_USB_CB_STORAGE) return -EINVAL;
  qel_usb_cbs[QEL_USB_CB_STORAGE] = NULL;
  return 0;
}

// The storage control thread's step before (active 1) and after (active 0) a command.
void qel_usb_activity(int active, int port, int busnum) {
  qel_usb_cb_t cb = qel_usb_cbs[QEL_USB_CB_STORAGE];
  if (cb) cb(active, port, busnum);
}

}  // extern "C"
