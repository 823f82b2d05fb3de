#pragma once
// Typed API slots: the value types they carry and the copies between cells and replay records.
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <Eigen/Core>

#include "api/api.h"
#include "base/log.h"
#include "runtime/cell_vals.h"
#include "runtime/draw_op_handle.h"
#include "runtime/video_frame.h"
#include "values/type_layout.h"

// The TypeTag of a slot value type.
template <typename T>
struct ApiSlotType;
template <>
struct ApiSlotType<float> {
  static constexpr TypeTag type = typeF;
};
template <>
struct ApiSlotType<Eigen::Vector3f> {
  static constexpr TypeTag type = typeVec3;
};
template <>
struct ApiSlotType<Eigen::Matrix3f> {
  static constexpr TypeTag type = typeMat3;
};
template <>
struct ApiSlotType<Eigen::Matrix4f> {
  static constexpr TypeTag type = typeMat4;
};
template <>
struct ApiSlotType<DrawOpHandle> {
  static constexpr TypeTag type = typeDrawOp;
};
template <>
struct ApiSlotType<VideoFrame> {
  static constexpr TypeTag type = typeVideoFrame;
};

// A slot of value type T and direction D; its copies move sizeof(T) bytes.
template <typename T, ApiDirection D>
struct ApiRef : GenericApiRef {
  // A slot named slotName of api, entered in its slots and record, with what its value is.
  ApiRef(SheetApi *api, std::string const &slotName, std::string comment = {})
      : GenericApiRef(api, slotName, ApiSlotType<T>::type, D, std::move(comment))
  {
    PK_CHECK(sizeof(T) == allocSize(ApiSlotType<T>::type)) << " slot " << name << " of " << sizeof(T) << " bytes";
  }

  // The cell's bytes into the record at replayOfs; zeros when unbound.
  void copyToReplayBuffer(CellVals const *vals, Blob &buffer) const override
  {
    uint8_t *dst = buffer.data + replayOfs;
    if (valid()) {
      ref.copyTo(vals, dst);
    } else {
      memset(dst, 0, sizeof(T));
    }
  }

  // The record's bytes at replayOfs into the cell; nothing when unbound.
  void copyFromReplayBuffer(CellVals *vals, Blob const &buffer) const override
  {
    if (!valid() || vals->bufSize < uint64_t(ref.ofs) + sizeof(T)) return;
    memcpy(vals->data() + ref.ofs, buffer.data + replayOfs, sizeof(T));
  }

  // The bound cell's value in vals; a zeroed per-thread scratch value when unbound.
  T &at(CellVals *vals) const
  {
    if (valid() && vals && vals->bufSize >= uint64_t(ref.ofs) + sizeof(T)) {
      return *reinterpret_cast<T *>(vals->data() + ref.ofs);
    }
    return *static_cast<T *>(boxedZeroScratch(sizeof(T)));
  }
  // The same, read-only.
  T const &at(CellVals const *vals) const { return at(const_cast<CellVals *>(vals)); }
  // The value at this slot's offset in a record of the API's size.
  T &inRecord(Blob &record) const { return *reinterpret_cast<T *>(record.data + replayOfs); }
};

template <typename T, ApiDirection D>
ApiRef<T, D> *SheetApi::mkDynamic(std::string const &slotName, std::string comment)
{
  auto slot = std::make_shared<ApiRef<T, D>>(this, slotName, std::move(comment));
  ApiRef<T, D> *ret = slot.get();
  dynamicRefs.push_back(std::move(slot));
  return ret;
}
