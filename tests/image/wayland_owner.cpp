// A Wayland clipboard owner that misbehaves on purpose, for the paste tests: it takes the
// clipboard through wlr-data-control with the types named on its command line, each as
// TYPE=HOW, and answers every request for a type the way it says, until it is killed:
//
//   silent       keeps the transfer open and writes nothing
//   trickle      writes one byte every 2 seconds
//   endless      writes zero bytes as fast as the reader takes them
//   half:FILE    writes the first half of FILE, then closes
//   whole:FILE   writes all of FILE, then closes
//
// It prints "ready" on standard output once the compositor has taken its selection.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

struct Answer {
  std::string how;
  std::string bytes;  // of FILE
};

struct Owner {
  std::map<std::string, Answer> answers;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* owner = static_cast<Owner*>(data);
  if (std::strcmp(interface, "wl_seat") == 0 && owner->seat == nullptr) {
    owner->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, "zwlr_data_control_manager_v1") == 0) {
    owner->manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  }
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Each request is answered by a child of its own, which dies with this process.
void onSend(void* data, zwlr_data_control_source_v1*, const char* type, int32_t fd) {
  auto* owner = static_cast<Owner*>(data);
  if (fork() != 0) {
    close(fd);
    return;
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const Answer& answer = owner->answers[type];
  if (answer.how == "silent") {
    for (;;) pause();
  } else if (answer.how == "trickle") {
    for (;;) {
      writeAll(fd, "x", 1);
      sleep(2);
    }
  } else if (answer.how == "endless") {
    std::vector<char> zeros(1 << 16, 0);
    for (;;) {
      if (write(fd, zeros.data(), zeros.size()) <= 0) _exit(0);
    }
  } else if (answer.how == "half") {
    writeAll(fd, answer.bytes.data(), answer.bytes.size() / 2);
  } else {
    writeAll(fd, answer.bytes.data(), answer.bytes.size());
  }
  _exit(0);
}
void onCancelled(void*, zwlr_data_control_source_v1*) {
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  signal(SIGPIPE, SIG_IGN);
  signal(SIGCHLD, SIG_IGN);
  Owner owner;
  std::vector<std::string> types;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    size_t equals = word.find('=');
    if (equals == std::string::npos) return 2;
    Answer answer;
    answer.how = word.substr(equals + 1);
    if (size_t colon = answer.how.find(':'); colon != std::string::npos) {
      std::ifstream in(answer.how.substr(colon + 1), std::ios::binary);
      answer.bytes.assign(std::istreambuf_iterator<char>(in), {});
      answer.how.resize(colon);
    }
    types.push_back(word.substr(0, equals));
    owner.answers[types.back()] = answer;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return 1;
  wl_registry* registry = wl_display_get_registry(display);
  static const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};
  wl_registry_add_listener(registry, &registryListener, &owner);
  wl_display_roundtrip(display);
  if (owner.seat == nullptr || owner.manager == nullptr) return 1;
  zwlr_data_control_device_v1* device =
      zwlr_data_control_manager_v1_get_data_device(owner.manager, owner.seat);
  zwlr_data_control_source_v1* source =
      zwlr_data_control_manager_v1_create_data_source(owner.manager);
  static const zwlr_data_control_source_v1_listener sourceListener = {onSend, onCancelled};
  zwlr_data_control_source_v1_add_listener(source, &sourceListener, &owner);
  for (const std::string& type : types) zwlr_data_control_source_v1_offer(source, type.c_str());
  zwlr_data_control_device_v1_set_selection(device, source);
  wl_display_roundtrip(display);
  std::printf("ready\n");
  std::fflush(stdout);
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
