#pragma once
// The device tree, reached through libfdt on the flattened blob the kernel was
// started with. A device_node stands for one node offset of the blob.
#include "linux/types.h"
struct device_node {
  int offset;
  const char *name;
  const char *type;
  const char *full_name;
};
// A property added at run time to a node of the blob (the blob itself stays
// as the boot monitor built it); it hides a property of the same name.
struct property {
  char *name;
  int length;
  void *value;
  struct property *next;
};
#ifdef __cplusplus
extern "C" {
#endif
int prom_add_property(struct device_node *np, struct property *prop);
// The CPU node whose "reg" is the CPU's number.
struct device_node *of_get_cpu_node(int cpu, unsigned int *thread);
struct device_node *of_find_node_by_path(const char *path);
struct device_node *of_find_compatible_node(struct device_node *from, const char *type, const char *compat);
struct device_node *of_find_node_by_type(struct device_node *from, const char *type);
const void *of_get_property(const struct device_node *node, const char *name, int *lenp);
int of_device_is_compatible(const struct device_node *device, const char *compat);
int of_machine_is_compatible(const char *compat);
struct device_node *of_node_get(struct device_node *node);
void of_node_put(struct device_node *node);
struct device_node *of_get_parent(const struct device_node *node);
struct device_node *of_find_node_by_phandle(u32 handle);
struct device_node *of_get_next_child(const struct device_node *node, struct device_node *prev);
u64 of_translate_address(struct device_node *dev, const __be32 *addr);
struct resource;
int of_address_to_resource(struct device_node *dev, int index, struct resource *r);
void __iomem *of_iomap(struct device_node *device, int index);
#ifdef __cplusplus
}
#endif
#define for_each_node_by_type(dn, type) \
  for (dn = of_find_node_by_type(NULL, type); dn; dn = of_find_node_by_type(dn, type))
#define for_each_child_of_node(parent, child) \
  for (child = of_get_next_child(parent, NULL); child; child = of_get_next_child(parent, child))
#define for_each_compatible_node(dn, type, compatible) \
  for (dn = of_find_compatible_node(NULL, type, compatible); dn; dn = of_find_compatible_node(dn, type, compatible))
