// A mode file built in a test as sections of keys, written as CR LF lines.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace coretest {

// A mode file as sections of keys; later Set calls replace earlier ones.
class ModeFile {
 public:
  ModeFile& Set(const std::string& section, const std::string& key, const std::string& value) {
    if (!sections_.count(section)) order_.push_back(section);
    auto& keys = sections_[section];
    for (auto& kv : keys)
      if (kv.first == key) {
        kv.second = value;
        return *this;
      }
    keys.emplace_back(key, value);
    return *this;
  }
  std::string Text() const {
    std::string out;
    for (const std::string& s : order_) {
      out += "[" + s + "]\r\n";
      for (const auto& kv : sections_.at(s)) out += kv.first + "=" + kv.second + "\r\n";
    }
    return out;
  }

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> sections_;
};

}  // namespace coretest
