// Device addresses and kernel return codes as the updaters write them.
#include "hardware_device/device_address.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Pins the exact texts of device addresses and kernel return codes, and the mapping from negated
// errno values to those codes. The functions under test are called directly with plain values, so
// each expectation stands alone and the order of the tests does not matter.
TEST(format_device_address, EveryForm) {
  EXPECT_EQ(hvx::format_device_address(0x1A2B, 0x00C4), "1A2B_00C4");
  EXPECT_EQ(hvx::format_device_address(0x1A2B, 0x00C4, ""), "1A2B_00C4");
  EXPECT_EQ(hvx::format_device_address(0x1A2B, 0x00C4, "abc"), "1A2B_00C4_abc");
  EXPECT_EQ(hvx::format_device_address(0x1A2B, 0x00C4, 0xFF00, 1), "1A2B_00C4:ff00:1");
  EXPECT_EQ(hvx::format_device_address(0x1A2B, 0x00C4, 0, 0), "1A2B_00C4");
  // A usage page of 0 is still printed when the usage is not 0; only the pair 0, 0 drops the whole
  // part. A negative number prints as a question mark.
  EXPECT_EQ(hvx::format_device_address(0x1A2B, 0x00C4, 0, 5), "1A2B_00C4:0000:5");
  EXPECT_EQ(hvx::format_device_address(0x1A2B, 0x00C4, -1, 7), "1A2B_00C4:?:7");
  EXPECT_EQ(hvx::format_device_address(-1, 0x00C4), "?_00C4");
  EXPECT_EQ(hvx::format_device_address(0x1A2B, 0x00C4, 0xFF00, 12, "S1"), "1A2B_00C4:ff00:12_S1");
  // Four digits are a minimum width: a longer value is not cut, a shorter one is padded with
  // zeros.
  EXPECT_EQ(hvx::format_device_address(0x12345, 0x7), "12345_0007");
}

TEST(format_kern_return_code, SystemSubsystemAndCode) {
  EXPECT_EQ(hvx::format_kern_return_code(0), "0={Success}");
  // The top 6 bits are the system, the next 12 the subsystem and the low 14 the code: 0xE00002ED
  // gives 0x38, 0 and 0x2ED, which is 749. In 0xE0004010 bit 14 is set, so the subsystem is 1 and
  // the code 0x10.
  EXPECT_EQ(hvx::format_kern_return_code(static_cast<int>(0xE00002ED)),
            "0xE00002ED={iokit:0x38,common:0,code:749/hex:2ED}");
  EXPECT_EQ(hvx::format_kern_return_code(1), "0x1={kernel:0,sub:0,code:1}");
  EXPECT_EQ(hvx::format_kern_return_code(0x10000003), "0x10000003={sys:4,sub:0,code:3}");
  EXPECT_EQ(hvx::format_kern_return_code(0x10), "0x10={kernel:0,sub:0,code:16/hex:10}");
  EXPECT_EQ(hvx::format_kern_return_code(static_cast<int>(0xE0004010)), "0xE0004010={iokit:0x38,sub:1,code:16/hex:10}");
  EXPECT_EQ(hvx::format_kern_return_code(static_cast<int>(0xF8000021)), "0xF8000021={local:0x3e,sub:0,code:33/hex:21}");
}

TEST(kern_return, PlatformFailuresAsTheCodesTheUpdatersReport) {
  EXPECT_EQ(hvx::kern_return::from_platform(0), 0);
  EXPECT_EQ(hvx::kern_return::from_platform(-ENODEV), static_cast<int>(0xE00002C0));
  EXPECT_EQ(hvx::kern_return::from_platform(-ENXIO), static_cast<int>(0xE00002C0));
  EXPECT_EQ(hvx::kern_return::from_platform(-ENOENT), static_cast<int>(0xE00002F0));
  EXPECT_EQ(hvx::kern_return::from_platform(-ETIMEDOUT), static_cast<int>(0xE00002D6));
  EXPECT_EQ(hvx::kern_return::from_platform(-EIO), static_cast<int>(0xE00002BC));
  // The device bus answers in the system's own codes already.
  EXPECT_EQ(hvx::kern_return::from_platform(-536870212), -536870212);
  EXPECT_EQ(hvx::kern_return::from_platform(static_cast<int>(0xE00002D7)), static_cast<int>(0xE00002D7));
}

}  // namespace
