// The version check: warns when the running interpreter is not of the minor version whose headers
// the module was built against.
#include "module.h"

static constexpr uint32_t kBuildVersion = PY_VERSION_HEX;

// Up to four dotted numeric parts from the start of the text, each in the byte of its place;
// a part above 255 carries into the byte above.
static uint64_t parse_runtime_version(const char *text) noexcept {
    uint32_t parts[4] = {0, 0, 0, 0};
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        uint32_t value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10u + static_cast<uint32_t>(*p - '0');
            p++;
        }
        parts[i] = value;
        if (*p != '.')
            break;
        p++;
    }
    return (static_cast<uint64_t>(parts[0]) << 24) + (static_cast<uint64_t>(parts[1]) << 16) +
           (static_cast<uint64_t>(parts[2]) << 8) + static_cast<uint64_t>(parts[3]);
}

static int check_version(void) noexcept {
    uint64_t runtime = parse_runtime_version(Py_GetVersion());
    if (((runtime >> 16) & 0xFFFF) == ((kBuildVersion >> 16) & 0xFFFF))
        return 0;
    char message[200];
    // The general format of the warning, which each build fills with its own version; only a mismatch warns.
    PyOS_snprintf(message, sizeof message,
                  "compile time Python version %d.%d of module '%.100s' %s "
                  "runtime version %d.%d",
                  PY_MAJOR_VERSION, PY_MINOR_VERSION, RI_MODULE_FULL_NAME, "does not match",
                  static_cast<int>(runtime >> 24), static_cast<int>((runtime >> 16) & 0xFF));
    return PyErr_WarnEx(nullptr, message, 1) < 0 ? -1 : 0;
}
