/*
 * Describes the attributes a kobject shows as files, singly or as a group, and declares the calls
 * that add and remove them.
 */
#pragma once
#include "linux/types.h"
struct kobject;
struct module;
struct attribute {
  const char *name;
  struct module *owner;
  umode_t mode;
};
struct attribute_group {
  const char *name;
  umode_t (*is_visible)(struct kobject *, struct attribute *, int);
  struct attribute **attrs;
};
/* The structure being filled needs members attr, show and store. __ATTR(speed, 0644, a, b) yields
   the name "speed", since #_name turns the argument into a string. */
#define __ATTR(_name, _mode, _show, _store) \
  {.attr = {.name = #_name, .mode = _mode}, .show = _show, .store = _store}
/* Pastes the handler's name: __ATTR_RO(speed) needs a function speed_show in scope. */
#define __ATTR_RO(_name) {.attr = {.name = #_name, .mode = 0444}, .show = _name##_show}
#define __ATTR_NULL {.attr = {.name = NULL}}
#ifdef __cplusplus
extern "C" {
#endif
int sysfs_create_file(struct kobject *kobj, const struct attribute *attr);
void sysfs_remove_file(struct kobject *kobj, const struct attribute *attr);
int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp);
void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp);
int sysfs_create_link(struct kobject *kobj, struct kobject *target, const char *name);
void sysfs_remove_link(struct kobject *kobj, const char *name);
int sysfs_schedule_callback(struct kobject *kobj, void (*func)(void *), void *data, struct module *owner);
#ifdef __cplusplus
}
#endif
