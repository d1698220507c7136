#include "platform/module_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <vector>

namespace pw {

namespace {

std::vector<std::string> moduleFolders() {
  const char* override = std::getenv("PIXELWRIGHT_MODULE_DIR");
  if (override != nullptr && *override != '\0') return {override};
  std::string bin = binaryFolder();
  if (bin.empty()) return {};
  return {bin + "/../lib/pixelwright", bin};
}

struct OpenModule {
  void* handle = nullptr;
  std::string error;
};

OpenModule openModule(const std::string& module) {
  const std::string file = "pixelwright-" + module + ".so";
  for (const std::string& folder : moduleFolders()) {
    std::string path = folder + "/" + file;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) return {handle, {}};
    const char* why = dlerror();
    return {nullptr, "the engine module " + path + " cannot be loaded: " + (why ? why : "")};
  }
  return {nullptr, "the engine module " + file + " is not installed"};
}

}  // namespace

std::string binaryFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string exe(path, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

void* findModuleSymbol(const std::string& module, const char* symbol, std::string* err) {
  // Modules stay open for the life of the process: the objects they make live as long.
  static std::map<std::string, OpenModule> opened;
  auto it = opened.find(module);
  if (it == opened.end()) it = opened.emplace(module, openModule(module)).first;
  if (it->second.handle == nullptr) {
    *err = it->second.error;
    return nullptr;
  }
  void* address = dlsym(it->second.handle, symbol);
  if (address == nullptr) *err = "the engine module " + module + " lacks " + symbol;
  return address;
}

}  // namespace pw
