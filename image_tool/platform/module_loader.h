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

}  // namespace pw

// Marks the entry points a module exports; everything else in a module stays hidden.
#define PW_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
