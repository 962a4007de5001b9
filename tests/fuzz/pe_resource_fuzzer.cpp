// Any bytes as an executable: finding its payload resource must never read outside the file.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/mkpayload/pe_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);  // exact size: the sanitizer sees overreads
    if (file.size() >= 2) file[0] = 'M', file[1] = 'Z';
    std::vector<uint8_t> resource;
    std::string why;
    if (mkpayload::FindPeResource(file, "SETUP", 2000, &resource, &why) && resource.size() > size) {
        __builtin_trap();
    }
    return 0;
}
