// velkpack build's PE reader on hostile stubs: the headers, the section
// table and the resource tree of arbitrary bytes are read without a fault,
// and the checksum summed in two pieces is the checksum of the whole; when
// an image is accepted and its resource section can be replaced, the
// resources written back in its place read back the same (as a set: the
// writer sorts the entries the way the loader looks them up), and so they
// do with the largest datum's bytes left out of the file read, but for
// that datum, which reads as held out.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "tools/system/file_io.h"
#include "tools/image/pe_image.h"
#include "tools/image/pe_resources.h"

namespace {

typedef std::tuple<uint32_t, std::vector<uint16_t>, uint32_t, std::vector<uint16_t>, uint32_t,
                   std::vector<uint16_t>, uint32_t, std::vector<uint8_t>>
    Leaf;

std::vector<Leaf> Leaves(const std::vector<PeResource>& resources)
{
    std::vector<Leaf> leaves;
    for (const PeResource& r : resources)
        leaves.emplace_back(r.type.id, r.type.name, r.name.id, r.name.name, r.language.id,
                            r.language.name, r.codePage, r.data);
    std::sort(leaves.begin(), leaves.end());
    return leaves;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::vector<uint8_t> file;
    file.assign(data, data + size);
    PeImage image;
    std::string why;
    if (ParsePeImage(file, &image, &why) != ToolOk)
        return 0;
    const uint32_t checksum = ComputePeChecksum(file, image);
    PeChecksum pieces;
    StartPeChecksum(&pieces, image.optionalHeaderOffset + 64);
    const size_t cut = size ? data[size - 1] * size / 256 : 0;
    AddPeChecksum(&pieces, file.data(), cut);
    AddPeChecksum(&pieces, file.data() + cut, size - cut);
    if (FinishPeChecksum(pieces) != checksum)
        abort();
    std::vector<PeResource> resources;
    if (ReadPeResources(file, image, &resources, &why) != ToolOk)
        return 0;

    std::vector<PeResource> written = resources;
    std::vector<uint8_t> content, rewritten;
    WritePeResources(&written, image.directories[PeResourceDirectory].rva, {}, &content);
    if (ReplacePeResources(file, image, content, &rewritten, &why) != ToolOk)
        return 0;
    PeImage again;
    std::vector<PeResource> back;
    if (ParsePeImage(rewritten, &again, &why) != ToolOk ||
        ReadPeResources(rewritten, again, &back, &why) != ToolOk)
        abort(); // the builder's own rewrite must read back
    if (Leaves(back) != Leaves(resources))
        abort();

    size_t largest = 0;
    for (size_t i = 0; i < back.size(); i++)
        if (back[i].data.size() > back[largest].data.size())
            largest = i;
    uint32_t at;
    if (back.empty() || back[largest].data.empty() ||
        !PeRvaToOffset(again, back[largest].dataRva, static_cast<uint32_t>(back[largest].data.size()), &at))
        return 0;
    std::vector<uint8_t> held(rewritten.begin(), rewritten.begin() + at);
    held.insert(held.end(), rewritten.begin() + at + back[largest].data.size(), rewritten.end());
    const PeFileView view = {held.data(), rewritten.size(), at, back[largest].data.size()};
    PeImage viewed;
    std::vector<PeResource> partly;
    if (ParsePeImage(view, &viewed, &why) != ToolOk || ReadPeResources(view, viewed, &partly, &why) != ToolOk ||
        partly.size() != back.size())
        abort(); // the rewritten image reads without the datum
    for (size_t i = 0; i < back.size(); i++) {
        const bool heldOut = i == largest;
        if (partly[i].heldOutSize != (heldOut ? back[i].data.size() : 0) ||
            partly[i].data != (heldOut ? std::vector<uint8_t>() : back[i].data))
            abort();
    }
    return 0;
}
