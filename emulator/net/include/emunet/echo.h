// The emulated network scanner, ICMP side: answers echo requests to the
// emulated devices' addresses itself, scripted per address. The kernel
// answers every echo to 127/8 on its own, so this is only for a namespace
// with net.ipv4.icmp_echo_ignore_all=1 (tools/netns-exec makes one); Start
// refuses to run while the namespace has an interface other than lo.
#pragma once

#include <memory>
#include <string>

#ifndef EMUNET_EXPORT
#define EMUNET_EXPORT __attribute__((visibility("default")))
#endif

namespace emunet {

struct EchoScript {
  enum Mode {
    kAnswer,      // every request answered
    kSilent,      // none answered
    kNthOnly,     // only the n-th request (from 1) answered
    kAlterByte,   // answered with one payload byte changed
    kFromOther,   // answered from the address `other`
  };
  Mode mode = kAnswer;
  int n = 0;                  // kNthOnly
  std::string other;          // kFromOther
  int answer_limit = -1;      // >= 0: after this many answers, silent
};

class EMUNET_EXPORT EchoPeer {
 public:
  EchoPeer();
  ~EchoPeer();
  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;

  // Addresses without a script are not answered.
  void SetScript(const std::string& address, const EchoScript& script);
  // From now on the address is silent (a device that stops answering).
  void StopAnswering(const std::string& address);
  bool Start(std::string* error = nullptr);
  void Stop();
  int Requests(const std::string& address) const;
  int Answers(const std::string& address) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace emunet
