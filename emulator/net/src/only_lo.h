// The emulator's own guard: it runs only in a namespace whose one interface is lo.
#pragma once

#include <net/if.h>

#include <cstring>
#include <string>

namespace emunet {
inline bool OnlyLoopback(std::string* error) {
  struct if_nameindex* list = if_nameindex();
  if (!list) {
    if (error) *error = "cannot list the network interfaces";
    return false;
  }
  bool only = true;
  for (struct if_nameindex* i = list; i->if_index != 0; ++i)
    if (std::strcmp(i->if_name, "lo") != 0) only = false;
  if_freenameindex(list);
  if (!only && error) *error = "the network namespace has interfaces other than lo: refusing to emulate devices";
  return only;
}
}  // namespace emunet
