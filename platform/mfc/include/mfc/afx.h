// The class library's root class, as the system's classes use it: a base with
// a virtual destructor and nothing else.
#pragma once

class CObject {
 public:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
  virtual ~CObject() = default;
};
