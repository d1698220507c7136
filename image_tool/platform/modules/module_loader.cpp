#include "platform/module_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/resource_limits.h"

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

// Whether [offset, offset + count * size) lies within a file of fileSize bytes.
bool withinFile(uint64_t offset, uint64_t count, uint64_t size, uint64_t fileSize) {
  if (offset > fileSize || (size != 0 && count > (fileSize - offset) / size)) return false;
  return true;
}

// Whether the module file at fd looks whole: an ELF shared object for this machine whose program
// headers, the segments they load and its section table all lie within the file. The dynamic
// loader maps what the program headers name, and touching a mapped page past the end of a file
// kills the process with a bus error; a module cut short (an interrupted install or upgrade) is
// refused here instead. Empty when it looks whole, else the reason.
std::string damageOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  ElfW(Ehdr) header{};
  if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return "not a shared object";
  }
  const unsigned char elfClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  if (header.e_ident[EI_CLASS] != elfClass || header.e_type != ET_DYN ||
      header.e_phentsize != sizeof(ElfW(Phdr))) {
    return "not a shared object for this machine";
  }
  const char* cut = "the file is cut short (damaged or partly installed)";
  if (!withinFile(header.e_phoff, header.e_phnum, header.e_phentsize, size) ||
      !withinFile(header.e_shoff, header.e_shnum, header.e_shentsize, size)) {
    return cut;
  }
  std::vector<ElfW(Phdr)> programs(header.e_phnum);
  const size_t bytes = programs.size() * sizeof(ElfW(Phdr));
  if (pread(fd, programs.data(), bytes, static_cast<off_t>(header.e_phoff)) !=
      static_cast<ssize_t>(bytes)) {
    return cut;
  }
  for (const ElfW(Phdr) & program : programs) {
    if (program.p_type == PT_LOAD && !withinFile(program.p_offset, 1, program.p_filesz, size)) {
      return cut;
    }
  }
  return {};
}

// The module's file in the first folder that has one, and whether it looks whole (its reason
// when not). Empty path when no folder has it.
struct ModuleFile {
  std::string path;
  std::string damage;
};

ModuleFile findModuleFile(const std::string& module) {
  const std::string file = "pixelwright-" + module + ".so";
  for (const std::string& folder : moduleFolders()) {
    std::string path = folder + "/" + file;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {path, std::strerror(errno)};
    std::string damage = damageOf(fd);
    close(fd);
    return {path, damage};
  }
  return {};
}

std::map<std::string, OpenModule>& openedModules() {
  // Modules stay open for the life of the process: the objects they make live as long.
  static std::map<std::string, OpenModule> opened;
  return opened;
}

OpenModule openModule(const std::string& module) {
  const ModuleFile found = findModuleFile(module);
  if (found.path.empty()) {
    return {nullptr, "the engine module pixelwright-" + module + ".so is not installed"};
  }
  const std::string cannot = "the engine module " + found.path + " cannot be loaded: ";
  if (!found.damage.empty()) return {nullptr, cannot + found.damage};
  void* handle = dlopen(found.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) return {handle, {}};
  const char* message = dlerror();
  const std::string why = message != nullptr ? message : "";
  // No room left in the address space to map the module: the job has too little memory,
  // which the tool reports as such (and a later job may still load it).
  if (namesFailedAllocation(why)) throw std::bad_alloc();
  return {nullptr, cannot + why};
}

}  // namespace

std::string binaryFolder() {
  // The program file the kernel was asked to run, as the auxiliary vector names it: it needs no
  // /proc (a chroot, a minimal container), and run through the dynamic loader it is still the
  // tool, where /proc/self/exe is the loader. The tool never changes its working folder, so a
  // relative name resolves as it did at the start.
  std::string exe;
  if (const char* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN)); name != nullptr) {
    char resolved[PATH_MAX];
    struct stat st {};
    if (realpath(name, resolved) != nullptr && stat(resolved, &st) == 0 && S_ISREG(st.st_mode)) {
      exe = resolved;
    }
  }
  if (exe.empty()) {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    exe.assign(path, static_cast<size_t>(n));
  }
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

void* findModuleSymbol(const std::string& module, const char* symbol, std::string* err) {
  std::map<std::string, OpenModule>& opened = openedModules();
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

bool moduleInstalled(const std::string& module) {
  const std::map<std::string, OpenModule>& opened = openedModules();
  if (auto it = opened.find(module); it != opened.end()) return it->second.handle != nullptr;
  const ModuleFile found = findModuleFile(module);
  return !found.path.empty() && found.damage.empty();
}

namespace {

[[noreturn]] void libraryFails(const std::string& why) {
  std::fprintf(stderr, "pixelwright: %s\n", why.c_str());
  throw std::runtime_error(why);
}

void openLibrary(LibraryFunctions& library) {
  // The codecs call from several threads at once. A library stays open for the process's life.
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  if (library.ready.load(std::memory_order_relaxed)) return;
  void* handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* message = dlerror();
    const std::string why =
        message != nullptr ? message : std::string(library.soname) + " cannot be loaded";
    if (namesFailedAllocation(why)) throw std::bad_alloc();
    libraryFails(why);
  }
  for (size_t i = 0; i < library.count; ++i) {
    library.addresses[i] = dlsym(handle, library.names[i]);
    if (library.addresses[i] == nullptr) {
      libraryFails(std::string(library.soname) + " lacks " + library.names[i]);
    }
  }
  library.ready.store(true, std::memory_order_release);
}

}  // namespace

void* libraryFunction(LibraryFunctions& library, size_t index) {
  if (!library.ready.load(std::memory_order_acquire)) openLibrary(library);
  return library.addresses[index];
}

}  // namespace pw
