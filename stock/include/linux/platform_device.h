/*
 * Describes platform bus devices and drivers by wrapping the generic struct device and struct
 * device_driver, so that code handed the embedded member can get back to the wrapper. A device is
 * either registered in one call or built in steps: allocated, given its resources and data, then
 * added. The driver's private pointer is kept through the embedded dev, so the wrapper has no
 * field for it.
 */
#pragma once
#include "linux/device.h"
struct platform_device {
  const char *name;
  int id;
  struct device dev;
  u32 num_resources;
  struct resource *resource;
};
struct platform_driver {
  int (*probe)(struct platform_device *);
  int (*remove)(struct platform_device *);
  void (*shutdown)(struct platform_device *);
  struct device_driver driver;
};
/* Plain pointer arithmetic with no run-time check: x must point at the dev inside a
   platform_device. A struct device embedded in some other type yields a pointer to unrelated
   memory. */
#define to_platform_device(x) container_of((x), struct platform_device, dev)
#define to_platform_driver(drv) container_of((drv), struct platform_driver, driver)
#ifdef __cplusplus
extern "C" {
#endif
extern struct bus_type platform_bus_type;
int platform_device_register(struct platform_device *pdev);
void platform_device_unregister(struct platform_device *pdev);
struct platform_device *platform_device_alloc(const char *name, int id);
int platform_device_add_resources(struct platform_device *pdev, const struct resource *res, unsigned int num);
int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size);
int platform_device_add(struct platform_device *pdev);
void platform_device_del(struct platform_device *pdev);
void platform_device_put(struct platform_device *pdev);
struct platform_device *platform_device_register_simple(const char *name, int id, const struct resource *res,
                                                        unsigned int num);
int platform_driver_register(struct platform_driver *drv);
void platform_driver_unregister(struct platform_driver *drv);
struct resource *platform_get_resource(struct platform_device *dev, unsigned int type, unsigned int num);
int platform_get_irq(struct platform_device *dev, unsigned int num);
#ifdef __cplusplus
}
#endif
static inline void *platform_get_drvdata(const struct platform_device *pdev) { return dev_get_drvdata(&pdev->dev); }
static inline void platform_set_drvdata(struct platform_device *pdev, void *data) { dev_set_drvdata(&pdev->dev, data); }
