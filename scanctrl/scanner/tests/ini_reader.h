// An independent INI reader for tests: Python's configparser (interpolation
// off, strict off, key case kept) reads the file, so our own INI code never
// checks itself.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testini {

using Sections = std::map<std::string, std::map<std::string, std::string>>;

inline Sections Read(const std::string& hostPath) {
  static const char script[] =
      "import configparser,sys\n"
      "p=configparser.ConfigParser(interpolation=None,strict=False)\n"
      "p.optionxform=str\n"
      "p.read(sys.argv[1],encoding='utf-8')\n"
      "for s in p.sections():\n"
      "  for k,v in p.items(s,raw=True):\n"
      "    print(s+'\\t'+k+'\\t'+v)\n";
  std::string py = hostPath + ".read.py";
  std::string out = hostPath + ".dump";
  std::ofstream(py) << script;
  std::string cmd = "python3 '" + py + "' '" + hostPath + "' > '" + out + "'";
  Sections result;
  if (std::system(cmd.c_str()) != 0) return result;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto a = line.find('\t');
    auto b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    result[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
  }
  std::remove(py.c_str());
  std::remove(out.c_str());
  return result;
}

// Several files in one run of the reader, by path.
inline std::map<std::string, Sections> ReadMany(const std::vector<std::string>& hostPaths) {
  std::map<std::string, Sections> result;
  if (hostPaths.empty()) return result;
  static const char script[] =
      "import configparser,sys\n"
      "for f in open(sys.argv[1],encoding='utf-8').read().split('\\n'):\n"
      "  if not f: continue\n"
      "  p=configparser.ConfigParser(interpolation=None,strict=False)\n"
      "  p.optionxform=str\n"
      "  p.read(f,encoding='utf-8')\n"
      "  for s in p.sections():\n"
      "    for k,v in p.items(s,raw=True):\n"
      "      print(f+'\\t'+s+'\\t'+k+'\\t'+v)\n";
  const std::string base = hostPaths.front();
  const std::string py = base + ".many.py", list = base + ".many.list", out = base + ".many.dump";
  std::ofstream(py) << script;
  {
    std::ofstream l(list);
    for (const std::string& p : hostPaths) l << p << "\n";
  }
  std::string cmd = "python3 '" + py + "' '" + list + "' > '" + out + "'";
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      auto a = line.find('\t');
      auto b = line.find('\t', a + 1);
      auto c = b == std::string::npos ? b : line.find('\t', b + 1);
      if (a == std::string::npos || b == std::string::npos || c == std::string::npos) continue;
      result[line.substr(0, a)][line.substr(a + 1, b - a - 1)][line.substr(b + 1, c - b - 1)] = line.substr(c + 1);
    }
  }
  std::remove(py.c_str());
  std::remove(list.c_str());
  std::remove(out.c_str());
  return result;
}

// Number of comma-separated items of a value.
inline int Items(const std::string& v) {
  if (v.empty()) return 0;
  int n = 1;
  for (char c : v) n += c == ',';
  return n;
}

}  // namespace testini
