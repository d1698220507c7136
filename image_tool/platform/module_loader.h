#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace pw {

// Engines that only some commands need (text recognition, the vision networks, the document
// engine, the less common picture formats, HEIF) are built as shared modules and opened the first
// time a command needs them, so that every other run starts without loading their libraries. A
// module "name" is the file pixelwright-<name>.so, looked for in $PIXELWRIGHT_MODULE_DIR when it is
// set, else in ../lib/pixelwright beside the binary's folder (the installed layout), else in the
// binary's own folder (the build tree).

// The folder of the running binary; empty when it cannot be told.
std::string binaryFolder();

// The address of a symbol a module exports, opening the module on first use. nullptr, with the
// reason in err, when the module is missing, cannot be loaded or lacks the symbol.
void* findModuleSymbol(const std::string& module, const char* symbol, std::string* err);

// Whether the module is there to be opened (found, and whole as far as its file shows) without
// opening it: for a choice that a module's presence decides but whose work may never be asked
// for (offering TIFF on the clipboard, which the serving process makes only if a reader asks).
// True too once it has been opened.
bool moduleInstalled(const std::string& module);

// The functions of a system library (named by its soname, "libxcb.so.1") that the tool calls
// through addresses looked up when the first of them is called: the library is opened then and
// every one of them is looked up at once, so a process that goes on to fork (the clipboard's
// serving process) needs the dynamic loader no more for that library. Made by
// PW_CALL_ON_FIRST_USE below.
struct LibraryFunctions {
  const char* soname;
  const char* const* names;
  void** addresses;
  size_t count;
  std::atomic<bool> ready{false};
};

// The address of the library's function number `index`, opening the library the first time.
// Throws std::runtime_error, after saying why on standard error, when the library cannot be
// loaded or lacks one of the functions (std::bad_alloc when the address space is full): the
// tool's packages depend on every such library, so only a broken installation gets there, and the
// job then ends with its error object.
void* libraryFunction(LibraryFunctions& library, size_t index);

}  // namespace pw

// Defines in the tool the C library functions that LIST names, each as a call through the
// address libraryFunction gives, so that the library is loaded only by the runs that use it (the
// X11 clipboard, the PNG and JPEG codecs) and not by every run at its start. LIST(F, library)
// expands to F(library, ret, name, params, args) for each function: its declaration in the
// library's own header must match `ret name params`, and `args` names the parameters.
#define PW_LIBRARY_FUNCTION_SLOT_(library, ret, name, params, args) name##_slot,
#define PW_LIBRARY_FUNCTION_NAME_(library, ret, name, params, args) #name,
#define PW_LIBRARY_FUNCTION_DEFINITION_(library, ret, name, params, args)                       \
  extern "C" ret name params {                                                                  \
    return reinterpret_cast<decltype(&name)>(::pw::libraryFunction(library, name##_slot)) args; \
  }
#define PW_CALL_ON_FIRST_USE(library, soname, LIST)                                              \
  namespace {                                                                                    \
  enum : size_t { LIST(PW_LIBRARY_FUNCTION_SLOT_, library) library##_count };                    \
  const char* const library##_names[] = {LIST(PW_LIBRARY_FUNCTION_NAME_, library)};              \
  void* library##_addresses[library##_count];                                                    \
  ::pw::LibraryFunctions library{soname, library##_names, library##_addresses, library##_count}; \
  }                                                                                              \
  LIST(PW_LIBRARY_FUNCTION_DEFINITION_, library)

// Marks the entry points a module exports; everything else in a module stays hidden.
#define PW_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
