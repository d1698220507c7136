#pragma once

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

// The address of a function of a system library named by its soname ("libxcb.so.1"), opening the
// library the first time and keeping it open. Throws std::runtime_error, after saying why on
// standard error, when the library cannot be loaded or lacks the function: the tool's packages
// depend on every such library, so only a broken installation gets there, and the job then ends
// with its error object.
void* librarySymbol(const char* library, const char* symbol);

}  // namespace pw

// Defines a C library's function in the tool as a call through a pointer that is looked up the
// first time it runs, so that the library is loaded only by the runs that use it (the X11
// clipboard, the PNG and JPEG codecs) and not by every run at its start. The declaration in the
// library's own header must match `ret name params`; `args` names the parameters.
#define PW_CALL_ON_FIRST_USE(library, ret, name, params, args)                  \
  extern "C" ret name params {                                                  \
    static const auto pwCalled_ =                                               \
        reinterpret_cast<decltype(&name)>(::pw::librarySymbol(library, #name)); \
    return pwCalled_ args;                                                      \
  }

// Marks the entry points a module exports; everything else in a module stays hidden.
#define PW_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
