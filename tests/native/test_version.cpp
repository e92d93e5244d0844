// Reading the runtime version from the interpreter's version text.
#include "tavro_gcp/res/RouteInfo.cpp"
#include "embedded_python.h"

#include <cstdint>

namespace {

struct VersionCase {
    const char *text;
    uint64_t expected;
};

// Four parts, each in the byte of its place, summed without cutting a part to 8 bits.
constexpr VersionCase kCases[] = {
    {"3.7.16 (default, Jan  1 2024, 00:00:00) \n[GCC 12.2.0]", 0x03071000},
    {"3.7.0", 0x03070000},
    {"3.7.16+ (heads/3.7:0123abc)", 0x03071000},
    {"3.8.1", 0x03080100},
    {"3.7", 0x03070000},
    {"3", 0x03000000},
    {"3.", 0x03000000},
    {"3..4", 0x03000400},
    {"10.1a2", 0x0A010000},
    {"1.2.3.4", 0x01020304},
    {"1.2.3.4.5", 0x01020304},  // reading ends after the fourth part
    {"1.2.3.4x", 0x01020304},
    {"abc", 0},
    {" 3.7", 0},
    {"", 0},
    {"3.263", 0x04070000},    // 263 = 0x107 carries into the major byte
    {"3.7.300", 0x03082C00},  // and a micro part into the minor byte
    {"0.0.0.65536", 0x00010000},
    {"4294967295.0", 0xFFFFFFFF000000ull},  // a part fills 32 bits; the sum is 64 bits wide
    {"4294967296.7", 0x00070000},           // a part wraps at 32 bits
};

TEST(ParseRuntimeVersion, Table) {
    for (const VersionCase &c : kCases) {
        EXPECT_EQ(parse_runtime_version(c.text), c.expected) << "version text: \"" << c.text << "\"";
    }
}

}  // namespace
