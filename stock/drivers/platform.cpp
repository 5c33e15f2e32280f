// The platform bus: devices that the board describes (memory windows and
// interrupt lines), matched to drivers by name.
#include "drivers/base.h"
#include "linux/export.h"
#include "linux/platform_device.h"
#include "linux/slab.h"

// Builds, registers and tears down platform devices, and routes the driver core's callbacks to
// platform drivers. A device is either supplied by the caller to platform_device_register, or
// allocated by platform_device_alloc, given its resources and data, and then passed to
// platform_device_add. Adding claims the memory windows before the driver core sees the device,
// and deleting undoes this in reverse. platform_bus_init has to run first, because devices are
// attached to platform_bus_type and, unless they name another parent, to platform_bus.
EXPORT_SYMBOL_GPL(platform_bus);
struct device platform_bus;

namespace {

int platform_match(struct device *dev, struct device_driver *drv) {
  struct platform_device *pdev = to_platform_device(dev);
  return strcmp(pdev->name, drv->name) == 0;
}

// Strips the other flag bits, so that callers can compare the type with ==.
unsigned long resource_type(const struct resource *r) {
  return r->flags & (IORESOURCE_IO | IORESOURCE_MEM | IORESOURCE_IRQ | IORESOURCE_DMA);
}

// A memory resource with no extent claims nothing.
bool resource_claimable(const struct resource *r) {
  // The end is inclusive, so start == end is a one-byte window and is claimable, except for 0..0,
  // which counts as empty. Adding and deleting both use this test, so a resource's range and flags
  // must not change while it is claimed.
  return resource_type(r) == IORESOURCE_MEM && !(r->start == 0 && r->end == 0) && r->end >= r->start;
}

// The name is stored behind the device in the same allocation. The one-byte array already has room
// for the terminator, so platform_device_alloc adds only strlen(name): "uart" needs 4 extra bytes.
struct platform_object {
  struct platform_device pdev;
  char name[1];
};

// Runs when the last reference goes. It frees platform_data and the resource array, so for an
// allocated device both must be NULL or come from kmalloc, as the add_data and add_resources calls
// ensure.
void platform_device_release(struct device *dev) {
  struct platform_object *pa = container_of(dev, struct platform_object, pdev.dev);
  kfree(pa->pdev.dev.platform_data);
  kfree(pa->pdev.resource);
  kfree(pa);
}

int platform_drv_probe(struct device *_dev) {
  struct platform_driver *drv = to_platform_driver(_dev->driver);
  return drv->probe(to_platform_device(_dev));
}

int platform_drv_remove(struct device *_dev) {
  struct platform_driver *drv = to_platform_driver(_dev->driver);
  return drv->remove(to_platform_device(_dev));
}

void platform_drv_shutdown(struct device *_dev) {
  struct platform_driver *drv = to_platform_driver(_dev->driver);
  drv->shutdown(to_platform_device(_dev));
}

}  // namespace

EXPORT_SYMBOL_GPL(platform_bus_type);
struct bus_type platform_bus_type = {
    .name = "platform",
    .match = platform_match,
};

int platform_bus_init(void) {
  platform_bus.init_name = "platform";
  int error = device_register(&platform_bus);
  if (error) return error;
  error = bus_register(&platform_bus_type);
  if (error) device_unregister(&platform_bus);
  return error;
}

EXPORT_SYMBOL_GPL(platform_get_resource);
struct resource *platform_get_resource(struct platform_device *dev, unsigned int type, unsigned int num) {
  for (u32 i = 0; i < dev->num_resources; i++) {
    struct resource *r = &dev->resource[i];
    // num drops only when the type matches, so it counts within one type. With MEM, IRQ, IRQ and a
    // request for IRQ 1, the first entry is passed over, the second lowers num to 0 and the third
    // is returned.
    if (type == resource_type(r) && num-- == 0) return r;
  }
  return NULL;
}

EXPORT_SYMBOL_GPL(platform_get_irq);
int platform_get_irq(struct platform_device *dev, unsigned int num) {
  struct resource *r = platform_get_resource(dev, IORESOURCE_IRQ, num);
  // An interrupt resource carries its number in start; a negative result means there is no such
  // entry.
  return r ? (int)r->start : -ENXIO;
}

EXPORT_SYMBOL_GPL(platform_device_add);
int platform_device_add(struct platform_device *pdev) {
  u32 i;
  int ret = 0;
  if (!pdev) return -EINVAL;
  if (!pdev->dev.parent) pdev->dev.parent = &platform_bus;
  pdev->dev.bus = &platform_bus_type;
  // An id of -1 marks a device without an instance number: "uart" stays "uart", while id 0 gives
  // "uart.0".
  if (pdev->id != -1)
    dev_set_name(&pdev->dev, "%s.%d", pdev->name, pdev->id);
  else
    dev_set_name(&pdev->dev, "%s", pdev->name);

  for (i = 0; i < pdev->num_resources; i++) {
    struct resource *r = &pdev->resource[i];
    // Borrows the device's name, so this has to come after dev_set_name.
    if (r->name == NULL) r->name = dev_name(&pdev->dev);
    if (resource_claimable(r) && request_resource(r->parent ? r->parent : &iomem_resource, r)) {
      printk(KERN_ERR "%s: failed to claim resource %d\n", dev_name(&pdev->dev), i);
      ret = -EBUSY;
      goto failed;
    }
  }
  ret = device_add(&pdev->dev);
  if (ret == 0) return 0;
failed:
  // Here i is the index that failed, or num_resources when device_add failed. A conflict at index
  // 2 therefore releases 1 and then 0, and not the resource that was never claimed.
  while (i-- > 0) {
    struct resource *r = &pdev->resource[i];
    if (resource_claimable(r)) release_resource(r);
  }
  return ret;
}

EXPORT_SYMBOL_GPL(platform_device_del);
void platform_device_del(struct platform_device *pdev) {
  if (!pdev) return;
  // The device leaves the driver core first, so that its driver has let go before the windows can
  // be claimed by someone else.
  device_del(&pdev->dev);
  for (u32 i = 0; i < pdev->num_resources; i++) {
    struct resource *r = &pdev->resource[i];
    if (resource_claimable(r)) release_resource(r);
  }
}

EXPORT_SYMBOL_GPL(platform_device_register);
int platform_device_register(struct platform_device *pdev) {
  device_initialize(&pdev->dev);
  return platform_device_add(pdev);
}

EXPORT_SYMBOL_GPL(platform_device_unregister);
void platform_device_unregister(struct platform_device *pdev) {
  platform_device_del(pdev);
  // Drops the reference taken by device_initialize; pdev may be freed here and must not be used
  // afterwards.
  platform_device_put(pdev);
}

EXPORT_SYMBOL_GPL(platform_device_alloc);
struct platform_device *platform_device_alloc(const char *name, int id) {
  size_t len = strlen(name);
  struct platform_object *pa = (struct platform_object *)kzalloc(sizeof(*pa) + len, GFP_KERNEL);
  if (pa) {
    memcpy(pa->name, name, len + 1);
    pa->pdev.name = pa->name;
    pa->pdev.id = id;
    device_initialize(&pa->pdev.dev);
    pa->pdev.dev.release = platform_device_release;
  }
  return pa ? &pa->pdev : NULL;
}

EXPORT_SYMBOL_GPL(platform_device_put);
void platform_device_put(struct platform_device *pdev) {
  if (pdev) put_device(&pdev->dev);
}

EXPORT_SYMBOL_GPL(platform_device_add_resources);
int platform_device_add_resources(struct platform_device *pdev, const struct resource *res, unsigned int num) {
  struct resource *r = (struct resource *)kmalloc(sizeof(struct resource) * num, GFP_KERNEL);
  if (!r) return -ENOMEM;
  memcpy(r, res, sizeof(struct resource) * num);
  // The old array goes only after the new one is filled, so a failed allocation leaves the device
  // unchanged. The caller keeps ownership of res.
  kfree(pdev->resource);
  pdev->resource = r;
  pdev->num_resources = num;
  return 0;
}

EXPORT_SYMBOL_GPL(platform_device_add_data);
int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size) {
  void *d = kmalloc(size, GFP_KERNEL);
  if (!d) return -ENOMEM;
  memcpy(d, data, size);
  kfree(pdev->dev.platform_data);
  pdev->dev.platform_data = d;
  return 0;
}

EXPORT_SYMBOL_GPL(platform_device_register_simple);
struct platform_device *platform_device_register_simple(const char *name, int id, const struct resource *res,
                                                        unsigned int num) {
  int retval = -ENOMEM;
  struct platform_device *pdev = platform_device_alloc(name, id);
  if (!pdev) goto error;
  if (num) {
    retval = platform_device_add_resources(pdev, res, num);
    if (retval) goto error;
  }
  retval = platform_device_add(pdev);
  if (retval) goto error;
  return pdev;
error:
  // Also reached with pdev NULL, which platform_device_put accepts. Otherwise the put frees the
  // device with the resources copied so far. Callers get an ERR_PTR, not NULL.
  platform_device_put(pdev);
  return (struct platform_device *)ERR_PTR(retval);
}

EXPORT_SYMBOL_GPL(platform_driver_register);
int platform_driver_register(struct platform_driver *drv) {
  drv->driver.bus = &platform_bus_type;
  // The wrappers call the platform driver's method without a check, so each is installed only when
  // that method exists.
  if (drv->probe) drv->driver.probe = platform_drv_probe;
  if (drv->remove) drv->driver.remove = platform_drv_remove;
  if (drv->shutdown) drv->driver.shutdown = platform_drv_shutdown;
  return driver_register(&drv->driver);
}

EXPORT_SYMBOL_GPL(platform_driver_unregister);
void platform_driver_unregister(struct platform_driver *drv) { driver_unregister(&drv->driver); }
