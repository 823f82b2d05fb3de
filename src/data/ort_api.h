/*
 * Lets the program call ONNX Runtime through a table of function pointers that it describes
 * itself. The function named by ORT_ENTRY_POINT returns an OrtApiBase, whose GetApi returns the
 * OrtApi table for a requested version, and all further calls go through that table. Most of these
 * calls return an OrtStatus pointer, null on success, and deliver their result through a last out
 * parameter. The compiler can't compare the table with the library, so the assertions at the end
 * pin each named member to its slot number.
 */
#pragma once
// Our own declarations of the part of ONNX Runtime's C API that the program calls: the entry point,
// the slots of the function table that we use (at their fixed positions), and the enum values we
// pass. The library is loaded at run time (ort_runtime.h); nothing here links against it.
#include <cstddef>
#include <cstdint>

// The handles stay incomplete types: the program only passes pointers to them, and their layout
// belongs to the library. What is created through the table is given back through the matching
// Release function, not with delete.
struct OrtEnv;
struct OrtStatus;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;

// Plain C enums of the API, passed as int.
enum OrtLoggingLevel : int { ORT_LOGGING_LEVEL_VERBOSE = 0, ORT_LOGGING_LEVEL_WARNING = 2, ORT_LOGGING_LEVEL_FATAL = 4 };
enum OrtErrorCode : int { ORT_OK = 0, ORT_FAIL = 1 };
enum ExecutionMode : int { ORT_SEQUENTIAL = 0, ORT_PARALLEL = 1 };
enum OrtAllocatorType : int { OrtDeviceAllocator = 0, OrtArenaAllocator = 1 };
enum OrtMemType : int { OrtMemTypeDefault = 0 };
// The fixed underlying type lets a variable hold numbers that are not listed, such as 9, which
// elementTypeName in onnx_model.cpp prints as "bool". Code that switches on it must expect them.
enum ONNXTensorElementDataType : int {
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED = 0,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 = 7,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE = 11,
};
enum ONNXType : int { ONNX_TYPE_UNKNOWN = 0, ONNX_TYPE_TENSOR = 1 };

// The API version the program asks for.
constexpr uint32_t ORT_WANTED_API_VERSION = 16;

// The function table, one 8-byte pointer per slot; slots we do not call are padding.
struct OrtApi {
  // Padding names carry the slot numbers they cover, so slots4to5 has 2 elements. To use a padded
  // slot, split the array around it and keep the total; one element too many or too few shifts all
  // later members, and calls would land in the wrong functions.
  void *slot0;
  OrtErrorCode (*GetErrorCode)(OrtStatus const *status);
  // The text belongs to the status, so it must be copied before ReleaseStatus.
  char const *(*GetErrorMessage)(OrtStatus const *status);
  OrtStatus *(*CreateEnv)(OrtLoggingLevel level, char const *logid, OrtEnv **out);
  void *slots4to5[2];
  OrtStatus *(*DisableTelemetryEvents)(OrtEnv const *env);
  void *slot7;
  OrtStatus *(*CreateSessionFromArray)(OrtEnv const *env, void const *data, size_t len,
                                        OrtSessionOptions const *options, OrtSession **out);
  // inputNames and inputs run in parallel, inputLen entries each. A null entry in outputs is
  // filled with a value that the caller must release.
  OrtStatus *(*Run)(OrtSession *session, OrtRunOptions const *runOptions, char const *const *inputNames,
                    OrtValue const *const *inputs, size_t inputLen, char const *const *outputNames,
                    size_t outputNamesLen, OrtValue **outputs);
  OrtStatus *(*CreateSessionOptions)(OrtSessionOptions **out);
  void *slots11to12[2];
  OrtStatus *(*SetSessionExecutionMode)(OrtSessionOptions *options, ExecutionMode mode);
  void *slots14to23[10];
  // This member and the next have the same signature, so swapping them would still compile if
  // their slots were not asserted below.
  OrtStatus *(*SetIntraOpNumThreads)(OrtSessionOptions *options, int n);
  OrtStatus *(*SetInterOpNumThreads)(OrtSessionOptions *options, int n);
  void *slots26to29[4];
  OrtStatus *(*SessionGetInputCount)(OrtSession const *session, size_t *out);
  OrtStatus *(*SessionGetOutputCount)(OrtSession const *session, size_t *out);
  void *slot32;
  OrtStatus *(*SessionGetInputTypeInfo)(OrtSession const *session, size_t index, OrtTypeInfo **out);
  OrtStatus *(*SessionGetOutputTypeInfo)(OrtSession const *session, size_t index, OrtTypeInfo **out);
  void *slot35;
  // The name is allocated with the given allocator and goes back through AllocatorFree with that
  // same allocator.
  OrtStatus *(*SessionGetInputName)(OrtSession const *session, size_t index, OrtAllocator *allocator, char **out);
  OrtStatus *(*SessionGetOutputName)(OrtSession const *session, size_t index, OrtAllocator *allocator, char **out);
  void *slots38to48[11];
  // dataLen counts bytes, while shapeLen counts dimensions. The value refers to data without
  // copying or owning it.
  OrtStatus *(*CreateTensorWithDataAsOrtValue)(OrtMemoryInfo const *info, void *data, size_t dataLen,
                                                int64_t const *shape, size_t shapeLen,
                                                ONNXTensorElementDataType type, OrtValue **out);
  void *slot50;
  OrtStatus *(*GetTensorMutableData)(OrtValue *value, void **out);
  void *slots52to54[3];
  // The result is a view into typeInfo, valid until that is released and never released itself. It
  // is null, with a success status, when the type is not a tensor.
  OrtStatus *(*CastTypeInfoToTensorInfo)(OrtTypeInfo const *typeInfo, OrtTensorTypeAndShapeInfo const **out);
  OrtStatus *(*GetOnnxTypeFromTypeInfo)(OrtTypeInfo const *typeInfo, ONNXType *out);
  void *slots57to59[3];
  OrtStatus *(*GetTensorElementType)(OrtTensorTypeAndShapeInfo const *info, ONNXTensorElementDataType *out);
  OrtStatus *(*GetDimensionsCount)(OrtTensorTypeAndShapeInfo const *info, size_t *out);
  // n is the room in dims, taken from GetDimensionsCount beforehand.
  OrtStatus *(*GetDimensions)(OrtTensorTypeAndShapeInfo const *info, int64_t *dims, size_t n);
  void *slot63;
  OrtStatus *(*GetTensorShapeElementCount)(OrtTensorTypeAndShapeInfo const *info, size_t *out);
  // Unlike the view from CastTypeInfoToTensorInfo, this info is owned by the caller and needs
  // ReleaseTensorTypeAndShapeInfo.
  OrtStatus *(*GetTensorTypeAndShape)(OrtValue const *value, OrtTensorTypeAndShapeInfo **out);
  void *slots66to68[3];
  OrtStatus *(*CreateCpuMemoryInfo)(OrtAllocatorType type, OrtMemType memType, OrtMemoryInfo **out);
  void *slots70to75[6];
  OrtStatus *(*AllocatorFree)(OrtAllocator *allocator, void *p);
  void *slot77;
  // The default allocator is the library's own and is not to be released.
  OrtStatus *(*GetAllocatorWithDefaultOptions)(OrtAllocator **out);
  void *slots79to91[13];
  void (*ReleaseEnv)(OrtEnv *);
  void (*ReleaseStatus)(OrtStatus *);
  void (*ReleaseMemoryInfo)(OrtMemoryInfo *);
  void (*ReleaseSession)(OrtSession *);
  void (*ReleaseValue)(OrtValue *);
  void (*ReleaseRunOptions)(OrtRunOptions *);
  void (*ReleaseTypeInfo)(OrtTypeInfo *);
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo *);
  void (*ReleaseSessionOptions)(OrtSessionOptions *);
};

// The two members of what the entry point returns.
struct OrtApiBase {
  // Returns null when the loaded library does not support the requested version.
  OrtApi const *(*GetApi)(uint32_t version);
  char const *(*GetVersionString)();
};

// The one symbol looked up in the library.
using OrtGetApiBaseFn = OrtApiBase const *(*)();
constexpr char const *ORT_ENTRY_POINT = "OrtGetApiBase";

// Compares a member's byte offset with its slot number times the pointer size: with 8-byte
// pointers, Run in slot 9 must lie at offset 72. A mismatch stops the build and names the member.
// A newly named slot needs a line here as well.
#define PK_ORT_SLOT(member, index) static_assert(offsetof(OrtApi, member) == (index) * sizeof(void *), #member)
PK_ORT_SLOT(GetErrorCode, 1);
PK_ORT_SLOT(GetErrorMessage, 2);
PK_ORT_SLOT(CreateEnv, 3);
PK_ORT_SLOT(DisableTelemetryEvents, 6);
PK_ORT_SLOT(CreateSessionFromArray, 8);
PK_ORT_SLOT(Run, 9);
PK_ORT_SLOT(CreateSessionOptions, 10);
PK_ORT_SLOT(SetSessionExecutionMode, 13);
PK_ORT_SLOT(SetIntraOpNumThreads, 24);
PK_ORT_SLOT(SetInterOpNumThreads, 25);
PK_ORT_SLOT(SessionGetInputCount, 30);
PK_ORT_SLOT(SessionGetOutputCount, 31);
PK_ORT_SLOT(SessionGetInputTypeInfo, 33);
PK_ORT_SLOT(SessionGetOutputTypeInfo, 34);
PK_ORT_SLOT(SessionGetInputName, 36);
PK_ORT_SLOT(SessionGetOutputName, 37);
PK_ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
PK_ORT_SLOT(GetTensorMutableData, 51);
PK_ORT_SLOT(CastTypeInfoToTensorInfo, 55);
PK_ORT_SLOT(GetOnnxTypeFromTypeInfo, 56);
PK_ORT_SLOT(GetTensorElementType, 60);
PK_ORT_SLOT(GetDimensionsCount, 61);
PK_ORT_SLOT(GetDimensions, 62);
PK_ORT_SLOT(GetTensorShapeElementCount, 64);
PK_ORT_SLOT(GetTensorTypeAndShape, 65);
PK_ORT_SLOT(CreateCpuMemoryInfo, 69);
PK_ORT_SLOT(AllocatorFree, 76);
PK_ORT_SLOT(GetAllocatorWithDefaultOptions, 78);
// The padding before it spans slots 79 to 91, which is 13 pointers, so the release functions start
// at 92 and follow without gaps up to 100.
PK_ORT_SLOT(ReleaseEnv, 92);
PK_ORT_SLOT(ReleaseStatus, 93);
PK_ORT_SLOT(ReleaseMemoryInfo, 94);
PK_ORT_SLOT(ReleaseSession, 95);
PK_ORT_SLOT(ReleaseValue, 96);
PK_ORT_SLOT(ReleaseRunOptions, 97);
PK_ORT_SLOT(ReleaseTypeInfo, 98);
PK_ORT_SLOT(ReleaseTensorTypeAndShapeInfo, 99);
PK_ORT_SLOT(ReleaseSessionOptions, 100);
#undef PK_ORT_SLOT
