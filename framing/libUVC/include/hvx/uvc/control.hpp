// The request layer through which the auto-framing stack reads and writes a UVC camera's
// controls: raw unit requests (UnitControl), what the camera's descriptors say (UnitInfo and the
// record UvcInfo that answers it), the control face of an opened camera (Control) and its
// implementation (ControlImpl), which turns unit requests into UVC class requests over a
// transport its subclass supplies. Values cross as little-endian byte strings of the control's
// length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hvx/core/errors.hpp"
#include "hvx/core/export.hpp"
#include "hvx/core/uuid.hpp"

namespace hvx::uvc {

using ByteString = std::vector<std::uint8_t>;

// The library's exception.
class HVX_API UVCRuntimeError : public RuntimeErrorWithStackTrace {
 public:
  explicit UVCRuntimeError(const char* message);
  explicit UVCRuntimeError(const std::string& message);
  ~UVCRuntimeError() override;
};

// UVC class request codes.
namespace requests {
inline constexpr std::uint8_t SET_CUR = 0x01;
inline constexpr std::uint8_t GET_CUR = 0x81;
inline constexpr std::uint8_t GET_MIN = 0x82;
inline constexpr std::uint8_t GET_MAX = 0x83;
inline constexpr std::uint8_t GET_RES = 0x84;
inline constexpr std::uint8_t GET_LEN = 0x85;
inline constexpr std::uint8_t GET_DEF = 0x87;
}  // namespace requests

class HVX_API UnitControl {
 public:
  virtual ~UnitControl();
  // The current value, of the control's length.
  virtual ByteString GetUnit(std::uint8_t unit, std::uint8_t selector) const = 0;
  virtual void SetUnit(const ByteString& data, std::uint8_t unit, std::uint8_t selector) = 0;
  // Replaces the four strings with the minimum, maximum, resolution and default.
  virtual void GetUnitParams(ByteString& min, ByteString& max, ByteString& res, ByteString& def, std::uint8_t unit,
                             std::uint8_t selector) = 0;
};

class HVX_API UnitInfo {
 public:
  virtual ~UnitInfo();
  virtual std::uint8_t camera_terminal_id() const = 0;
  virtual bool IsCameraTerminalSelectorSupported(std::uint8_t selector) const = 0;
  virtual std::uint8_t xu_id(const Uuid& guid) const = 0;
  virtual bool HasXU(const Uuid& guid) const = 0;
  virtual bool IsXU(std::uint8_t unit_id) const = 0;
};

namespace details {

struct ExtensionUnit {
  Uuid guid;
  std::uint8_t unit_id = 0;
};

// What the video-control interface's class-specific descriptors say; filled by the parser and
// only read afterwards. Lookups take the first match in descriptor order.
class HVX_API UvcInfo : public UnitInfo {
 public:
  ~UvcInfo() override;
  // 0 when the interface has no camera terminal.
  std::uint8_t camera_terminal_id() const override { return terminal_id; }
  bool IsCameraTerminalSelectorSupported(std::uint8_t selector) const override;
  // Throws UVCRuntimeError "Extension unit {…} not found".
  std::uint8_t xu_id(const Uuid& guid) const override;
  bool HasXU(const Uuid& guid) const override;
  bool IsXU(std::uint8_t unit_id) const override;
  // The null GUID when no extension unit has the id; xu_uuid throws then.
  Uuid xu_uuid_or_null(std::uint8_t unit_id) const;
  Uuid xu_uuid(std::uint8_t unit_id) const;

  std::uint8_t terminal_id = 0;
  std::uint32_t terminal_controls = 0;  // the first three bytes of bmControls, little-endian
  std::vector<ExtensionUnit> extension_units;
};

}  // namespace details

// The control face of an opened camera. Its unit operations are carried out by
// details::ControlImpl, the one class derived from it.
class HVX_API Control : public UnitControl, public UnitInfo {
 public:
  ~Control() override;
  ByteString GetUnit(std::uint8_t unit, std::uint8_t selector) const override;
  void SetUnit(const ByteString& data, std::uint8_t unit, std::uint8_t selector) override;
  void GetUnitParams(ByteString& min, ByteString& max, ByteString& res, ByteString& def, std::uint8_t unit,
                     std::uint8_t selector) override;
  // Throws UVCRuntimeError "Current UVC device does not report Camera Terminal Unit" for 0.
  std::uint8_t camera_terminal_id() const override;
  bool IsCameraTerminalSelectorSupported(std::uint8_t selector) const override;
  std::uint8_t xu_id(const Uuid& guid) const override;
  bool HasXU(const Uuid& guid) const override;
  bool IsXU(std::uint8_t unit_id) const override;

  const details::UvcInfo& uvc_info() const { return info_; }

 protected:
  Control();
  details::UvcInfo& mutable_uvc_info() { return info_; }

 private:
  details::UvcInfo info_;
};

namespace details {

class HVX_API ControlImpl : public Control {
 public:
  ~ControlImpl() override;

  virtual ByteString DoGetUnit(std::uint8_t unit, std::uint8_t selector) const;
  virtual void DoSetUnit(const ByteString& data, std::uint8_t unit, std::uint8_t selector);
  virtual void DoGetUnitParams(ByteString& min, ByteString& max, ByteString& res, ByteString& def, std::uint8_t unit,
                               std::uint8_t selector);
  // The transport: one class request to the video-control interface; the bytes moved, or a
  // thrown error.
  virtual std::uint16_t GetData(std::uint8_t unit, std::uint8_t selector, std::uint8_t request, std::uint8_t* buffer,
                                std::uint16_t length) const = 0;
  virtual std::uint16_t SetData(std::uint8_t unit, std::uint8_t selector, std::uint8_t request,
                                const std::uint8_t* buffer, std::uint16_t length) = 0;

  // The control's data length: the fixed length of the first twenty camera-terminal selectors,
  // else the device's GET_LEN answer.
  std::uint16_t GetLen(std::uint8_t unit, std::uint8_t selector) const;
  std::uint16_t GetCur(std::uint8_t unit, std::uint8_t selector, std::uint8_t* buffer, std::uint16_t length) const;
  std::uint16_t SetCur(std::uint8_t unit, std::uint8_t selector, const std::uint8_t* buffer, std::uint16_t length);
  std::uint16_t GetMin(std::uint8_t unit, std::uint8_t selector, std::uint8_t* buffer, std::uint16_t length) const;
  std::uint16_t GetMax(std::uint8_t unit, std::uint8_t selector, std::uint8_t* buffer, std::uint16_t length) const;
  std::uint16_t GetRes(std::uint8_t unit, std::uint8_t selector, std::uint8_t* buffer, std::uint16_t length) const;
  std::uint16_t GetDef(std::uint8_t unit, std::uint8_t selector, std::uint8_t* buffer, std::uint16_t length) const;

 protected:
  ControlImpl();
};

// The data length of camera-terminal selectors 1 to 20; 0 for any other selector.
HVX_API std::uint16_t CameraTerminalControlLength(std::uint8_t selector);

}  // namespace details

}  // namespace hvx::uvc
