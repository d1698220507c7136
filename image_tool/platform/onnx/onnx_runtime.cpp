// ONNX Runtime through its C API, opened with dlopen. The library exports one function,
// OrtGetApiBase; it leads to a table of function pointers in a fixed order that releases only
// append to, so a slot keeps its meaning in every later release. Only the slots used here are
// named, with their signatures; objects of the runtime stay opaque.

#include "platform/onnx_runtime.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/resource_limits.h"

namespace pw {

namespace {

// These types are declared but never defined, so the code can only hold pointers to them. Giving
// each kind of object its own type lets the compiler reject, say, a session passed where a tensor
// is expected. A null RtStatus pointer means success.
struct RtStatus;
struct RtEnv;
struct RtSession;
struct RtSessionOptions;
struct RtValue;
struct RtMemoryInfo;
struct RtTensorInfo;
struct RtAllocator;

// The table version asked for: every slot below exists since this version, so any library from
// then on serves it.
constexpr uint32_t API_VERSION = 11;

// Slots of the function table.
enum Slot : int {
  GET_ERROR_MESSAGE = 2,
  CREATE_ENV = 3,
  CREATE_SESSION = 7,
  CREATE_SESSION_FROM_ARRAY = 8,
  RUN = 9,
  CREATE_SESSION_OPTIONS = 10,
  SET_OPTIMIZED_MODEL_FILE_PATH = 11,
  SET_GRAPH_OPTIMIZATION_LEVEL = 23,
  SET_INTRA_OP_THREADS = 24,
  SET_INTER_OP_THREADS = 25,
  SESSION_GET_INPUT_NAME = 36,
  SESSION_GET_OUTPUT_NAME = 37,
  CREATE_TENSOR_WITH_DATA = 49,
  GET_TENSOR_MUTABLE_DATA = 51,
  GET_TENSOR_ELEMENT_TYPE = 60,
  GET_DIMENSIONS_COUNT = 61,
  GET_DIMENSIONS = 62,
  GET_TENSOR_TYPE_AND_SHAPE = 65,
  CREATE_CPU_MEMORY_INFO = 69,
  ALLOCATOR_FREE = 76,
  GET_DEFAULT_ALLOCATOR = 78,
  RELEASE_ENV = 92,
  RELEASE_STATUS = 93,
  RELEASE_MEMORY_INFO = 94,
  RELEASE_SESSION = 95,
  RELEASE_VALUE = 96,
  RELEASE_TENSOR_INFO = 99,
  RELEASE_SESSION_OPTIONS = 100,
  ADD_SESSION_CONFIG_ENTRY = 130,
};

// Values of the runtime's enums used here.
constexpr int LOG_LEVEL_FATAL = 4;
constexpr int GRAPH_OPTIMIZATION_NONE = 0;
constexpr int GRAPH_OPTIMIZATION_ALL = 99;
constexpr int ELEMENT_TYPE_FLOAT = 1;
constexpr int ARENA_ALLOCATOR = 1;
constexpr int MEMORY_TYPE_DEFAULT = 0;

// The layout has to match the struct that OrtGetApiBase returns, so getApi must stay first. It
// gives null for a version the library does not serve, which open reports as an error.
struct ApiBase {
  const void* const* (*getApi)(uint32_t version);
  const char* (*getVersionString)();
};

// The functions used, typed, taken from the table once.
struct Functions {
  const char* (*getErrorMessage)(const RtStatus*);
  RtStatus* (*createEnv)(int logLevel, const char* logId, RtEnv** out);
  RtStatus* (*createSession)(const RtEnv*, const char* modelPath, const RtSessionOptions*,
                             RtSession** out);
  RtStatus* (*createSessionFromArray)(const RtEnv*, const void* modelData, size_t bytes,
                                      const RtSessionOptions*, RtSession** out);
  RtStatus* (*run)(RtSession*, const void* runOptions, const char* const* inputNames,
                   const RtValue* const* inputs, size_t inputCount, const char* const* outputNames,
                   size_t outputCount, RtValue** outputs);
  RtStatus* (*createSessionOptions)(RtSessionOptions** out);
  RtStatus* (*setOptimizedModelFilePath)(RtSessionOptions*, const char* path);
  RtStatus* (*setGraphOptimizationLevel)(RtSessionOptions*, int level);
  RtStatus* (*setIntraOpThreads)(RtSessionOptions*, int threads);
  RtStatus* (*setInterOpThreads)(RtSessionOptions*, int threads);
  RtStatus* (*sessionGetInputName)(const RtSession*, size_t index, RtAllocator*, char** out);
  RtStatus* (*sessionGetOutputName)(const RtSession*, size_t index, RtAllocator*, char** out);
  RtStatus* (*createTensorWithData)(const RtMemoryInfo*, void* data, size_t bytes,
                                    const int64_t* shape, size_t rank, int elementType,
                                    RtValue** out);
  RtStatus* (*getTensorMutableData)(RtValue*, void** out);
  RtStatus* (*getTensorElementType)(const RtTensorInfo*, int* out);
  RtStatus* (*getDimensionsCount)(const RtTensorInfo*, size_t* out);
  RtStatus* (*getDimensions)(const RtTensorInfo*, int64_t* values, size_t count);
  RtStatus* (*getTensorTypeAndShape)(const RtValue*, RtTensorInfo** out);
  RtStatus* (*createCpuMemoryInfo)(int allocatorType, int memoryType, RtMemoryInfo** out);
  RtStatus* (*allocatorFree)(RtAllocator*, void* p);
  RtStatus* (*getDefaultAllocator)(RtAllocator** out);
  void (*releaseEnv)(RtEnv*);
  void (*releaseStatus)(RtStatus*);
  void (*releaseMemoryInfo)(RtMemoryInfo*);
  void (*releaseSession)(RtSession*);
  void (*releaseValue)(RtValue*);
  void (*releaseTensorInfo)(RtTensorInfo*);
  void (*releaseSessionOptions)(RtSessionOptions*);
  RtStatus* (*addSessionConfigEntry)(RtSessionOptions*, const char* key, const char* value);
};

// F is deduced from the field that out points to, so the field alone decides the signature the
// slot is called with. Pairing a slot with the wrong field still compiles if both are function
// pointers.
template <typename F>
void take(const void* const* table, Slot slot, F* out) {
  *out = reinterpret_cast<F>(const_cast<void*>(table[slot]));
}

Functions functionsFrom(const void* const* t) {
  Functions f{};
  take(t, GET_ERROR_MESSAGE, &f.getErrorMessage);
  take(t, CREATE_ENV, &f.createEnv);
  take(t, CREATE_SESSION, &f.createSession);
  take(t, CREATE_SESSION_FROM_ARRAY, &f.createSessionFromArray);
  take(t, RUN, &f.run);
  take(t, CREATE_SESSION_OPTIONS, &f.createSessionOptions);
  take(t, SET_OPTIMIZED_MODEL_FILE_PATH, &f.setOptimizedModelFilePath);
  take(t, SET_GRAPH_OPTIMIZATION_LEVEL, &f.setGraphOptimizationLevel);
  take(t, SET_INTRA_OP_THREADS, &f.setIntraOpThreads);
  take(t, SET_INTER_OP_THREADS, &f.setInterOpThreads);
  take(t, SESSION_GET_INPUT_NAME, &f.sessionGetInputName);
  take(t, SESSION_GET_OUTPUT_NAME, &f.sessionGetOutputName);
  take(t, CREATE_TENSOR_WITH_DATA, &f.createTensorWithData);
  take(t, GET_TENSOR_MUTABLE_DATA, &f.getTensorMutableData);
  take(t, GET_TENSOR_ELEMENT_TYPE, &f.getTensorElementType);
  take(t, GET_DIMENSIONS_COUNT, &f.getDimensionsCount);
  take(t, GET_DIMENSIONS, &f.getDimensions);
  take(t, GET_TENSOR_TYPE_AND_SHAPE, &f.getTensorTypeAndShape);
  take(t, CREATE_CPU_MEMORY_INFO, &f.createCpuMemoryInfo);
  take(t, ALLOCATOR_FREE, &f.allocatorFree);
  take(t, GET_DEFAULT_ALLOCATOR, &f.getDefaultAllocator);
  take(t, RELEASE_ENV, &f.releaseEnv);
  take(t, RELEASE_STATUS, &f.releaseStatus);
  take(t, RELEASE_MEMORY_INFO, &f.releaseMemoryInfo);
  take(t, RELEASE_SESSION, &f.releaseSession);
  take(t, RELEASE_VALUE, &f.releaseValue);
  take(t, RELEASE_TENSOR_INFO, &f.releaseTensorInfo);
  take(t, RELEASE_SESSION_OPTIONS, &f.releaseSessionOptions);
  take(t, ADD_SESSION_CONFIG_ENTRY, &f.addSessionConfigEntry);
  return f;
}

// Standard error sent to /dev/null while the object lives. The runtime's processor probe writes
// there when it cannot read /proc (a chroot, a minimal container); the tool's standard error
// carries only its own notes.
class QuietStandardError {
 public:
  QuietStandardError() {
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStandardError() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

// stat follows symbolic links, so a link to a library file counts as a file. A folder or a path
// that cannot be examined does not.
bool isFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The modification time of the file at path (symbolic links followed), or nullopt.
std::optional<timespec> modifiedAt(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

bool isOlder(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// "/opt/app/mod.so" gives "/opt/app" and a bare "mod.so" gives ".". "/mod.so" gives an empty
// string, which still works because findLibrary appends a name that starts with a slash.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A whole file mapped read-only; the runtime reads a converted model's weights from it in
// place, so the mapping lives as long as the session made from it.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() { reset(); }

  void reset() {
    if (data_ != nullptr) munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }

  // False when the file cannot be opened, is empty or cannot be mapped.
  bool map(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = p;
        size_ = static_cast<size_t>(st.st_size);
      }
    }
    close(fd);
    return data_ != nullptr;
  }

  const void* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// The kind of processor a converted model is made for. At the highest level the runtime lays the
// convolutions of the graph out in channel blocks as wide as the processor's vector registers
// (16 floats with AVX-512, 8 below it), and a converted file keeps that layout: it is only right
// on processors of the same kind.
const char* processorKind() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return "avx512";
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return "avx2";
  if (__builtin_cpu_supports("avx")) return "avx";
  return "sse";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "generic";
#endif
}

}  // namespace

struct OnnxRuntimeSession::State {
  Functions f{};
  RtEnv* env = nullptr;
  RtSessionOptions* options = nullptr;
  RtSession* session = nullptr;
  RtMemoryInfo* memory = nullptr;
  MappedFile converted;
  bool fromConverted = false;
  std::string inputName;
  std::string outputName;

  // True when status is a success; else the runtime's message goes to err (prefixed by what)
  // and the status is released.
  bool ok(RtStatus* status, const char* what, std::string* err) const {
    if (status == nullptr) return true;
    *err = std::string(what) + ": " + f.getErrorMessage(status);
    // The message belongs to the status, so the release has to wait until the text has been copied
    // into err.
    f.releaseStatus(status);
    return false;
  }

  // Fresh session options (any earlier ones released): `threads` threads for the operators, one
  // for the graph, idle workers sleeping, graph optimisation at `level`.
  bool makeOptions(int threads, int level, std::string* err) {
    if (options != nullptr) f.releaseSessionOptions(options);
    options = nullptr;
    return ok(f.createSessionOptions(&options), "ONNX Runtime", err) &&
           ok(f.setGraphOptimizationLevel(options, level), "ONNX Runtime", err) &&
           ok(f.setIntraOpThreads(options, threads), "ONNX Runtime", err) &&
           ok(f.setInterOpThreads(options, 1), "ONNX Runtime", err) &&
           ok(f.addSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"),
              "ONNX Runtime", err);
  }

  // Loads the converted model at path: mapped, its graph taken as it was optimised at set-up
  // (no optimisation again at load), its weights read in place from the mapping rather than
  // copied. False, with nothing kept, when it cannot be mapped or the runtime refuses it.
  bool loadConverted(const std::string& path, int threads) {
    std::string why;
    if (!converted.map(path)) return false;
    if (makeOptions(threads, GRAPH_OPTIMIZATION_NONE, &why) &&
        ok(f.addSessionConfigEntry(options, "session.load_model_format", "ORT"), "", &why) &&
        ok(f.addSessionConfigEntry(options, "session.use_ort_model_bytes_directly", "1"), "",
           &why) &&
        ok(f.addSessionConfigEntry(options, "session.use_ort_model_bytes_for_initializers", "1"),
           "", &why) &&
        ok(f.createSessionFromArray(env, converted.data(), converted.size(), options, &session), "",
           &why)) {
      fromConverted = true;
      return true;
    }
    if (session != nullptr) f.releaseSession(session);
    session = nullptr;
    converted.reset();
    if (namesFailedAllocation(why)) throw std::bad_alloc();
    return false;
  }

  // The environment goes last because the session was created on it.
  ~State() {
    if (memory != nullptr) f.releaseMemoryInfo(memory);
    if (session != nullptr) f.releaseSession(session);
    if (options != nullptr) f.releaseSessionOptions(options);
    if (env != nullptr) f.releaseEnv(env);
  }
};

std::string OnnxRuntimeSession::findLibrary() {
  const char* override = std::getenv("PIXELWRIGHT_ONNXRUNTIME");
  // A non-empty variable decides alone: when it names no regular file the result is empty and the
  // places below are not tried. An empty variable counts as unset.
  if (override != nullptr && *override != '\0') return isFile(override) ? override : "";
  const char* name = "/libonnxruntime.so.1";
  Dl_info self{};
  // dladdr maps the address of this very function to the module that contains it, which finds the
  // folder of a shared module even when another program has loaded it.
  if (dladdr(reinterpret_cast<void*>(&OnnxRuntimeSession::findLibrary), &self) != 0 &&
      self.dli_fname != nullptr) {
    std::string beside = folderOf(self.dli_fname) + name;
    if (isFile(beside)) return beside;
  }
  // PW_ONNXRUNTIME_DIR is a macro the build has to define as a string.
  std::string fallback = std::string(PW_ONNXRUNTIME_DIR) + name;
  return isFile(fallback) ? fallback : "";
}

std::string OnnxRuntimeSession::convertedModelPath(const std::string& modelPath) {
  std::string stem = modelPath;
  const std::string suffix = ".onnx";
  if (stem.size() > suffix.size() &&
      stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0) {
    stem.resize(stem.size() - suffix.size());
  }
  return stem + "." + processorKind() + ".ort";
}

namespace {

// The runtime's function table from the library at libraryPath, or nullptr with the reason in err.
const void* const* openLibrary(const std::string& libraryPath, std::string* err) {
  // The library stays loaded for the life of the process: its thread pools may outlive a session.
  void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    *err = "ONNX Runtime " + libraryPath + " cannot be loaded: " + (why ? why : "");
    if (namesFailedAllocation(*err)) throw std::bad_alloc();
    return nullptr;
  }
  auto getApiBase = reinterpret_cast<const ApiBase* (*)()>(dlsym(library, "OrtGetApiBase"));
  const ApiBase* base = getApiBase != nullptr ? getApiBase() : nullptr;
  const void* const* table = base != nullptr ? base->getApi(API_VERSION) : nullptr;
  if (table == nullptr) {
    *err = "ONNX Runtime " + libraryPath + " does not offer the functions needed";
  }
  return table;
}

}  // namespace

bool OnnxRuntimeSession::isCurrentConversion(const std::string& convertedPath,
                                             const std::string& modelPath,
                                             const std::string& libraryPath) {
  if (!isFile(convertedPath)) return false;
  std::optional<timespec> made = modifiedAt(convertedPath);
  for (const std::string* source : {&modelPath, &libraryPath}) {
    std::optional<timespec> changed = modifiedAt(*source);
    if (!made || !changed || isOlder(*made, *changed)) return false;
  }
  return true;
}

bool OnnxRuntimeSession::convertModel(const std::string& libraryPath, const std::string& modelPath,
                                      const std::string& outPath, std::string* err) {
  const QuietStandardError quiet;
  const void* const* table = openLibrary(libraryPath, err);
  if (table == nullptr) return false;
  State s;
  s.f = functionsFrom(table);
  const Functions& f = s.f;
  // Written beside the target and renamed, so an interrupted run leaves no partial model that a
  // later load would try.
  const std::string partial = outPath + ".partial";
  bool made = s.ok(f.createEnv(LOG_LEVEL_FATAL, "pixelwright", &s.env), "ONNX Runtime", err) &&
              s.makeOptions(1, GRAPH_OPTIMIZATION_ALL, err) &&
              s.ok(f.setOptimizedModelFilePath(s.options, partial.c_str()), "ONNX Runtime", err) &&
              s.ok(f.addSessionConfigEntry(s.options, "session.save_model_format", "ORT"),
                   "ONNX Runtime", err) &&
              s.ok(f.createSession(s.env, modelPath.c_str(), s.options, &s.session),
                   ("The model " + modelPath + " could not be converted").c_str(), err);
  if (made && !isFile(partial)) {
    *err = "ONNX Runtime wrote no converted model for " + modelPath;
    made = false;
  }
  if (made && std::rename(partial.c_str(), outPath.c_str()) != 0) {
    *err = "The converted model " + outPath + " could not be written";
    made = false;
  }
  if (!made) ::unlink(partial.c_str());
  return made;
}

std::unique_ptr<OnnxRuntimeSession> OnnxRuntimeSession::open(const std::string& libraryPath,
                                                             const std::string& modelPath,
                                                             int threads, std::string* err) {
  const QuietStandardError quiet;
  const void* const* table = openLibrary(libraryPath, err);
  if (table == nullptr) return nullptr;
  auto state = std::make_unique<State>();
  State& s = *state;
  s.f = functionsFrom(table);
  const Functions& f = s.f;
  if (!s.ok(f.createEnv(LOG_LEVEL_FATAL, "pixelwright", &s.env), "ONNX Runtime", err) ||
      !s.ok(f.createCpuMemoryInfo(ARENA_ALLOCATOR, MEMORY_TYPE_DEFAULT, &s.memory), "ONNX Runtime",
            err)) {
    if (namesFailedAllocation(*err)) throw std::bad_alloc();
    return nullptr;
  }
  const std::string model = "The model " + modelPath;
  // The converted file set-up made beside the model when there is one the runtime takes; else
  // (missing, made for another kind of processor or by another runtime, damaged) the model itself.
  const std::string converted = convertedModelPath(modelPath);
  if (!(isCurrentConversion(converted, modelPath, libraryPath) &&
        s.loadConverted(converted, threads))) {
    if (!s.makeOptions(threads, GRAPH_OPTIMIZATION_ALL, err) ||
        !s.ok(f.createSession(s.env, modelPath.c_str(), s.options, &s.session),
              (model + " could not be loaded").c_str(), err)) {
      if (namesFailedAllocation(*err)) throw std::bad_alloc();
      return nullptr;
    }
  }
  RtAllocator* allocator = nullptr;
  if (!s.ok(f.getDefaultAllocator(&allocator), "ONNX Runtime", err)) return nullptr;
  for (auto [get, name] : {std::pair{f.sessionGetInputName, &s.inputName},
                           std::pair{f.sessionGetOutputName, &s.outputName}}) {
    char* text = nullptr;
    if (!s.ok(get(s.session, 0, allocator, &text), (model + " has no input or output").c_str(),
              err)) {
      return nullptr;
    }
    if (text == nullptr) {
      *err = model + " has an unnamed input or output";
      return nullptr;
    }
    *name = text;
    if (!s.ok(f.allocatorFree(allocator, text), "ONNX Runtime", err)) return nullptr;
  }
  return std::unique_ptr<OnnxRuntimeSession>(new OnnxRuntimeSession(std::move(state)));
}

bool OnnxRuntimeSession::loadedConverted() const {
  return state_->fromConverted;
}

OnnxRuntimeSession::OnnxRuntimeSession(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
OnnxRuntimeSession::~OnnxRuntimeSession() = default;

bool OnnxRuntimeSession::run(const std::vector<int64_t>& shape, const float* input,
                             std::vector<float>* output, std::vector<int64_t>* outputShape,
                             std::string* err) {
  const State& s = *state_;
  const Functions& f = s.f;
  size_t count = 1;
  for (int64_t d : shape) count *= static_cast<size_t>(d);
  // The runtime reads the caller's floats in place; it never writes an input.
  RtValue* in = nullptr;
  if (!s.ok(f.createTensorWithData(s.memory, const_cast<float*>(input), count * sizeof(float),
                                   shape.data(), shape.size(), ELEMENT_TYPE_FLOAT, &in),
            "The network input could not be made", err)) {
    return false;
  }
  const char* inputName = s.inputName.c_str();
  const char* outputName = s.outputName.c_str();
  RtValue* out = nullptr;
  bool ran = s.ok(f.run(s.session, nullptr, &inputName, &in, 1, &outputName, 1, &out),
                  "The network could not run", err);
  f.releaseValue(in);
  if (!ran) {
    // The runtime reports memory it could not have in words; passed on as the failed allocation
    // the tool reports as too little memory for the picture.
    if (namesFailedAllocation(*err)) throw std::bad_alloc();
    return false;
  }

  RtTensorInfo* info = nullptr;
  int elementType = 0;
  size_t rank = 0;
  bool ok =
      s.ok(f.getTensorTypeAndShape(out, &info), "The network output is unreadable", err) &&
      s.ok(f.getTensorElementType(info, &elementType), "The network output is unreadable", err) &&
      s.ok(f.getDimensionsCount(info, &rank), "The network output is unreadable", err);
  if (ok) {
    outputShape->assign(rank, 0);
    ok = s.ok(f.getDimensions(info, outputShape->data(), rank), "The network output is unreadable",
              err);
  }
  if (info != nullptr) f.releaseTensorInfo(info);
  if (ok && elementType != ELEMENT_TYPE_FLOAT) {
    *err = "The network output is not a float tensor";
    ok = false;
  }
  void* data = nullptr;
  if (ok) ok = s.ok(f.getTensorMutableData(out, &data), "The network output is unreadable", err);
  if (ok) {
    size_t values = 1;
    for (int64_t d : *outputShape) values *= d > 0 ? static_cast<size_t>(d) : 0;
    const float* first = static_cast<const float*>(data);
    output->assign(first, first + values);
  }
  f.releaseValue(out);
  return ok;
}

}  // namespace pw
