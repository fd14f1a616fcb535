#include "config.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <sstream>

namespace emuscsi::detail {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::istringstream in{std::string(s)};
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// A number: decimal, or hexadecimal with "0x".
template <class T>
bool number(std::string_view s, T& out, int base = 10) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && p == s.data() + s.size();
}

bool hex_byte(std::string_view s, std::uint8_t& out) {
  unsigned v = 0;
  if (!number(s, v, 16) || v > 0xFF) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

// "12 34 ab" or "1234ab": whitespace between bytes is optional.
bool hex_bytes(std::string_view s, Bytes& out) {
  out.clear();
  std::string digits;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    std::uint8_t b;
    if (!hex_byte(std::string_view(digits).substr(i, 2), b)) return false;
    out.push_back(b);
  }
  return true;
}

bool boolean(std::string_view s, bool& out) {
  std::string v = lower(s);
  if (v == "1" || v == "yes" || v == "true" || v == "on") return out = true, true;
  if (v == "0" || v == "no" || v == "false" || v == "off") return out = false, true;
  return false;
}

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Two numbers "X Y", or one for both.
bool number_pair(std::string_view value, int& x, int& y) {
  std::vector<std::string> w = words(value);
  if (w.empty() || w.size() > 2) return false;
  if (!number(w[0], x) || x <= 0) return false;
  y = x;
  return w.size() == 1 || (number(w[1], y) && y > 0);
}

bool device_key(DeviceConfig& d, const std::string& key, std::string_view value, std::string* error) {
  auto small = [&](int& out, int low, int high) {
    if (!number(value, out) || out < low || out > high)
      return fail(error, key + " must be " + std::to_string(low) + " to " + std::to_string(high));
    return true;
  };
  auto flag = [&](bool& out) { return boolean(value, out) || fail(error, key + " must be yes or no"); };
  if (key == "type") {
    std::uint8_t t;
    if (!number(value, t) || t > 0x1F) return fail(error, "type must be 0 to 31");
    d.type = t;
  } else if (key == "vendor") {
    d.vendor = std::string(value);
  } else if (key == "product") {
    d.product = std::string(value);
  } else if (key == "revision") {
    d.revision = std::string(value);
  } else if (key == "inquiry_length") {
    return small(d.inquiry_length, 0, 255);
  } else if (key == "inquiry") {
    Bytes b;
    if (!hex_bytes(value, b)) return fail(error, "inquiry must be hex bytes");
    d.inquiry = std::move(b);
  } else if (key.rfind("vpd_", 0) == 0) {
    std::uint8_t page;
    Bytes b;
    if (!hex_byte(std::string_view(key).substr(4), page)) return fail(error, "vpd_XX needs a hex page number");
    if (!hex_bytes(value, b)) return fail(error, key + " must be hex bytes");
    d.vpd[page] = std::move(b);
  } else if (key.rfind("read_", 0) == 0) {
    // read_XX or read_XX/QQQQ: the answer to READ of data type XX (and qualifier QQQQ).
    std::string_view rest = std::string_view(key).substr(5);
    auto slash = rest.find('/');
    std::uint8_t type;
    int qualifier = -1;
    if (!hex_byte(rest.substr(0, slash), type)) return fail(error, "read_XX needs a hex data type");
    if (slash != std::string_view::npos) {
      unsigned q;
      if (!number(rest.substr(slash + 1), q, 16) || q > 0xFFFF) return fail(error, key + ": bad qualifier");
      qualifier = static_cast<int>(q);
    }
    Bytes b;
    if (!hex_bytes(value, b)) return fail(error, key + " must be hex bytes");
    d.read_data[{type, qualifier}] = std::move(b);
  } else if (key == "source") {
    std::string v = lower(value);
    if (v == "adf" || v == "feeder")
      d.source = Source::feeder;
    else if (v == "flatbed")
      d.source = Source::flatbed;
    else if (v == "both")
      d.source = Source::both;
    else
      return fail(error, "source must be adf, flatbed or both");
  } else if (key == "paper") {
    d.endless_paper = lower(value) == "endless";
    if (d.endless_paper) return d.paper = true;
    return boolean(value, d.paper) || fail(error, "paper must be yes, no or endless");
  } else if (key == "turn_over") {
    const std::string v = lower(value);
    if (v == "no" || v == "yes") {
      d.turn_over = v == "no" ? 0 : -1;
      return true;
    }
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < 0 || n > 1000) return fail(error, "turn_over must be no, yes or a sheet count");
    d.turn_over = static_cast<int>(n) + 1;
    return true;
  } else if (key == "power_on_reset") {
    return flag(d.power_on_reset);
  } else if (key == "ready") {
    return flag(d.ready);
  } else if (key == "cover_open") {
    return flag(d.cover_open);
  } else if (key == "lift_up") {
    return flag(d.lift_up);
  } else if (key == "jammed") {
    return flag(d.jammed);
  } else if (key == "jam_status") {
    const std::string v = lower(value);
    if (v != "bit" && v != "check") return fail(error, "jam_status must be bit or check");
    d.jam_status_check = v == "check";
    return true;
  } else if (key == "fault") {
    auto f = ParseFault(value, error);
    if (!f) return false;
    d.faults.push_back(*f);
  } else if (key == "family") {
    return small(d.family, 0, 4);
  } else if (key == "adf_id") {
    return small(d.adf_id, 0, 255);
  } else if (key == "endorser") {
    return small(d.endorser, 0, 255);
  } else if (key == "size_recognition") {
    return small(d.size_recognition, 0, 255);
  } else if (key == "memory_size") {
    if (!number(value, d.memory_size)) return fail(error, "memory_size must be a number");
  } else if (key == "service_value") {
    return small(d.service_value, 0, 255);
  } else if (key == "basic_resolution" || key == "max_resolution" || key == "min_resolution") {
    int x = 0, y = 0;
    if (!number_pair(value, x, y) || x > 0xFFFF || y > 0xFFFF)
      return fail(error, key + " must be one or two numbers from 1 to 65535");
    if (key == "basic_resolution") {
      d.basic_x_resolution = x;
      d.basic_y_resolution = y;
    } else if (key == "max_resolution") {
      d.max_x_resolution = x;
      d.max_y_resolution = y;
    } else {
      d.min_x_resolution = x;
      d.min_y_resolution = y;
    }
  } else if (key == "max_width" || key == "max_length") {
    auto v = ParseLength(value);
    if (!v || *v <= 0) return fail(error, key + " must be a length (\"304.8 mm\", \"12 in\")");
    (key == "max_width" ? d.max_width : d.max_length) = *v;
  } else if (key == "end_of_page") {
    std::string v = lower(value);
    if (v == "data")
      d.end_of_medium = false;
    else if (v == "medium")
      d.end_of_medium = true;
    else
      return fail(error, "end_of_page must be data or medium");
  } else if (key == "background") {
    std::string v = lower(value);
    if (v != "white" && v != "black") return fail(error, "background must be white or black");
    d.black_background = v == "black";
  } else if (key == "sheet" || key == "glass" || key == "default_sheet") {
    std::string why;
    auto s = ParseSheet(value, &why);
    if (!s) return fail(error, key + ": " + why);
    if (key == "sheet")
      d.sheets.push_back(*s);
    else
      (key == "glass" ? d.glass : d.sheet) = *s;
  } else {
    return fail(error, "unknown device key \"" + key + "\"");
  }
  return true;
}

bool adapter_key(AdapterInfo& a, const std::string& key, std::string_view value, std::string* error) {
  if (key == "name") {
    a.name = std::string(value);
  } else if (key == "targets") {
    if (!number(value, a.targets) || a.targets < 1 || a.targets > 16) return fail(error, "targets must be 1 to 16");
  } else if (key == "max_transfer") {
    if (!number(value, a.max_transfer) || a.max_transfer == 0) return fail(error, "max_transfer must be above 0");
  } else {
    return fail(error, "unknown adapter key \"" + key + "\"");
  }
  return true;
}

}  // namespace

std::optional<Fault> ParseFault(std::string_view spec, std::string* error) {
  std::vector<std::string> w = words(spec);
  Fault f;
  std::size_t i = 0;
  auto bad = [&](const std::string& why) -> std::optional<Fault> {
    fail(error, "fault: " + why);
    return std::nullopt;
  };
  if (w.empty()) return bad("needs an operation code");
  {
    std::string_view op = w[i++];
    auto slash = op.find('/');
    std::uint8_t code;
    if (!hex_byte(op.substr(0, slash), code)) return bad("bad operation code");
    f.opcode = code;
    if (slash != std::string_view::npos) {
      std::uint8_t b2;
      if (!hex_byte(op.substr(slash + 1), b2)) return bad("bad byte after '/'");
      f.byte2 = b2;
    }
  }
  for (;;) {
    if (i < w.size() && w[i] == "after") {
      if (i + 1 >= w.size() || !number(w[i + 1], f.skip) || f.skip < 0) return bad("after needs a count");
      i += 2;
    } else if (i < w.size() && w[i] == "times") {
      if (i + 1 >= w.size()) return bad("times needs a count");
      if (w[i + 1] == "*")
        f.times = -1;
      else if (!number(w[i + 1], f.times) || f.times < 1)
        return bad("times needs a count or *");
      i += 2;
    } else {
      break;
    }
  }
  if (i >= w.size()) return bad("needs an action");
  std::string action = w[i++];
  auto rest = [&](std::size_t n) { return i + n <= w.size(); };
  if (action == "check") {
    f.action = Fault::Action::check;
    if (!rest(3) || !hex_byte(w[i], f.key) || f.key > 0x0F || !hex_byte(w[i + 1], f.asc) || !hex_byte(w[i + 2], f.ascq))
      return bad("check needs a sense key, code and qualifier in hex");
    i += 3;
    while (i < w.size()) {
      std::uint32_t v = 0;
      if (!rest(2) || !number(w[i + 1], v)) return bad("\"" + w[i] + "\" needs a number");
      if (w[i] == "info")
        f.info = v;
      else if (w[i] == "data")
        f.data = v;
      else if (w[i] == "sense_length" && v <= 255)
        f.sense_length = static_cast<int>(v);
      else
        return bad("unknown option \"" + w[i] + "\"");
      i += 2;
    }
    return f;
  }
  if (action == "status") {
    f.action = Fault::Action::status;
    if (!rest(1) || !hex_byte(w[i], f.status)) return bad("status needs a status byte in hex");
    ++i;
  } else if (action == "bus") {
    f.action = Fault::Action::bus;
    if (!rest(1)) return bad("bus needs a kind");
    static const std::pair<const char*, BusFault> kinds[] = {{"selection_timeout", BusFault::selection_timeout},
                                                             {"parity", BusFault::parity},
                                                             {"phase", BusFault::phase},
                                                             {"reset", BusFault::bus_reset},
                                                             {"timeout", BusFault::timeout}};
    for (const auto& [name, kind] : kinds)
      if (w[i] == name) f.bus = kind;
    if (f.bus == BusFault::none) return bad("unknown bus fault \"" + w[i] + "\"");
    ++i;
  } else if (action == "pending") {
    f.action = Fault::Action::pending;
  } else if (action == "never") {
    f.action = Fault::Action::never;
  } else if (action == "stuck") {
    f.action = Fault::Action::stuck;
  } else if (action == "short") {
    f.action = Fault::Action::short_data;
    std::uint32_t n;
    if (!rest(1) || !number(w[i], n)) return bad("short needs a byte count");
    f.data = n;
    ++i;
  } else {
    return bad("unknown action \"" + action + "\"");
  }
  if (i != w.size()) return bad("unexpected \"" + w[i] + "\"");
  return f;
}

std::optional<BusConfig> ParseConfig(std::string_view text, std::string* error) {
  BusConfig config;
  enum class Section { none, bus, adapter, device } section = Section::none;
  AdapterInfo* adapter = nullptr;
  DeviceConfig* device = nullptr;
  int line_no = 0;
  std::string why;
  auto bad = [&](const std::string& message) -> std::optional<BusConfig> {
    if (error) *error = "line " + std::to_string(line_no) + ": " + message;
    return std::nullopt;
  };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++line_no;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return bad("section header without ']'");
      std::vector<std::string> w = words(line.substr(1, line.size() - 2));
      if (w.size() == 1 && w[0] == "bus") {
        section = Section::bus;
      } else if (w.size() == 2 && w[0] == "adapter") {
        int n;
        if (!number(w[1], n) || n < 0 || n > 15) return bad("adapter number must be 0 to 15");
        section = Section::adapter;
        adapter = &config.adapters[n];
      } else if (w.size() == 2 && w[0] == "device") {
        auto colon = w[1].find(':');
        DeviceConfig d;
        if (colon == std::string::npos || !number(std::string_view(w[1]).substr(0, colon), d.adapter) ||
            !number(std::string_view(w[1]).substr(colon + 1), d.target) || d.adapter < 0 || d.adapter > 15 ||
            d.target < 0 || d.target > 15)
          return bad("device address must be adapter:target, each 0 to 15");
        for (const auto& other : config.devices)
          if (other.adapter == d.adapter && other.target == d.target) return bad("two devices at " + w[1]);
        config.devices.push_back(d);
        device = &config.devices.back();
        section = Section::device;
      } else {
        return bad("unknown section");
      }
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return bad("expected key = value");
    std::string key = lower(trim(line.substr(0, eq)));
    std::string_view value = trim(line.substr(eq + 1));
    switch (section) {
      case Section::none: return bad("key outside a section");
      case Section::bus:
        if (key != "log") return bad("unknown bus key \"" + key + "\"");
        config.log_path = std::string(value);
        break;
      case Section::adapter:
        if (!adapter_key(*adapter, key, value, &why)) return bad(why);
        break;
      case Section::device:
        if (!device_key(*device, key, value, &why)) return bad(why);
        break;
    }
  }
  // Every adapter a device sits on exists, and every device's target is on it.
  for (const auto& d : config.devices) {
    AdapterInfo& a = config.adapters[d.adapter];
    if (d.target >= a.targets) {
      line_no = 0;
      return bad("device " + std::to_string(d.adapter) + ":" + std::to_string(d.target) +
                 " lies beyond its adapter's targets");
    }
  }
  if (!config.adapters.empty()) {
    int last = config.adapters.rbegin()->first;
    for (int n = 0; n < last; ++n) config.adapters.try_emplace(n);
  }
  for (auto& [n, a] : config.adapters)
    if (a.name.empty()) a.name = "EMU-HA" + std::to_string(n);
  return config;
}

std::optional<int> ParseLength(std::string_view text) {
  text = trim(text);
  std::size_t n = 0;
  while (n < text.size() && (std::isdigit(static_cast<unsigned char>(text[n])) || text[n] == '.')) ++n;
  if (n == 0) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + n, v);
  if (ec != std::errc() || p != text.data() + n || v > 1e6) return std::nullopt;
  std::string unit = lower(trim(text.substr(n)));
  if (unit == "mm")
    v *= 10;
  else if (unit == "in" || unit == "inch")
    v *= 254;
  else if (!unit.empty())
    return std::nullopt;
  return static_cast<int>(v + 0.5);
}

}  // namespace emuscsi::detail
