/*
 * Reads a PE image's three-level resource tree (type, name, language) into a flat list of leaves,
 * and writes such a list back as the bytes of a new resource section. Each leaf holds its keys,
 * its code page, its data RVA and a copy of its data. Reading recurses through ReadDirectory with
 * a TreeReader that bounds every access to the resource section's data in the file and counts
 * tables across the whole walk. One scratch leaf carries the keys of the levels above and is
 * copied out at each data entry. Writing sorts the leaves and plans the tables breadth first with
 * PlanTables. It then gives offsets to tables, data entries, name strings and 8-byte-aligned data,
 * in that order, and fills them in.
 */
#include "tools/image/pe_resources.h"

#include <algorithm>

#include "tools/system/file_io.h"

namespace {

// The header's last two 16-bit fields, at offsets 12 and 14, count the named and the numbered
// entries; an entry is 8 bytes (key, then target) and a data entry 16 (RVA, size, code page, then
// four bytes the writer leaves zero).
const uint32_t kDirectoryHeaderSize = 16;
const uint32_t kEntrySize = 8;
const uint32_t kDataEntrySize = 16;
// Set in an entry's key, the low 31 bits are the offset of a name string; set in its target, they
// are the offset of a subdirectory rather than of a data entry.
const uint32_t kHighBit = 0x80000000UL;
const uint32_t kDataAlignment = 8;
// A sound tree visits each table once; more than this means loops.
const uint32_t kMaxTables = 65536;

// Records the message and returns ToolMalformed, so callers can return its result directly.
int Fail(std::string* error, const std::string& message)
{
    *error = message;
    return ToolMalformed;
}

// Reading: offsets in the tree are relative to the resource directory's
// start; `base` is its file offset and `limit` the end of its section's
// data in the file.
struct TreeReader {
    const PeFileView& file;
    const PeImage& image;
    uint32_t base;
    uint32_t limit;
    std::vector<PeResource>* out;
    // Shared by every level of the recursion, so the table limit counts the whole tree, not one
    // branch.
    uint32_t* tablesSeen;
};

// The `count` bytes of the tree at file offset `at`, inside its section's
// data and outside a stretch not held; null otherwise.
const uint8_t* TreeBytes(const TreeReader& tree, uint64_t at, uint64_t count)
{
    // The sum is taken in 64 bits, so a huge offset or count cannot wrap around past `limit`; a
    // range ending exactly at `limit` is accepted.
    return at + count > tree.limit ? NULL : PeViewBytes(tree.file, at, count);
}

// Little-endian read of two bytes.
uint32_t Get16(const uint8_t* p)
{
    return p[0] | p[1] << 8;
}

uint32_t Get32(const uint8_t* p)
{
    // The top byte is widened to uint32_t before its shift so that a byte of 0x80 or more is not
    // shifted into the sign bit of an int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int ReadKey(const TreeReader& tree, uint32_t raw, PeResourceKey* key, std::string* error)
{
    key->name.clear();
    key->id = 0;
    // Without the high bit the raw value is the numeric id itself, e.g. raw 3 gives id 3.
    if (!(raw & kHighBit)) {
        key->id = raw;
        return ToolOk;
    }
    // A name is a 16-bit count of UTF-16 code units followed by those units, at this offset from
    // the directory's start; raw 0x80000040 reads it at base + 0x40.
    uint64_t at = static_cast<uint64_t>(tree.base) + (raw & ~kHighBit);
    const uint8_t* p = TreeBytes(tree, at, 2);
    if (!p)
        return Fail(error, "a resource name lies outside the resource section");
    uint32_t length = Get16(p);
    p = TreeBytes(tree, at + 2, 2ULL * length);
    // An empty name is rejected, which keeps an empty `name` meaning a numeric key everywhere else
    // in this file.
    if (length == 0 || !p)
        return Fail(error, "a resource name runs past the resource section");
    for (uint32_t i = 0; i < length; i++)
        key->name.push_back(static_cast<uint16_t>(Get16(p + 2 * i)));
    return ToolOk;
}

// Entry order of a directory: names first, compared code unit by code
// unit, then numbers ascending.
int CompareKeys(const PeResourceKey& a, const PeResourceKey& b)
{
    // When either key is named, an unnamed one sorts after it, and two names compare as vectors of
    // code units, so a prefix comes first ("AB" before "ABC").
    if (!a.name.empty() || !b.name.empty()) {
        if (a.name.empty())
            return 1;
        if (b.name.empty())
            return -1;
        if (a.name == b.name)
            return 0;
        return a.name < b.name ? -1 : 1;
    }
    return a.id == b.id ? 0 : a.id < b.id ? -1 : 1;
}

int SameKey(const PeResourceKey& a, const PeResourceKey& b)
{
    return CompareKeys(a, b) == 0;
}

// Reads the directory at `offset` of tree level `level` (0 types, 1 names,
// 2 languages), with the keys of the levels above in `leaf`.
int ReadDirectory(const TreeReader& tree, uint32_t offset, int level, PeResource* leaf, std::string* error)
{
    // Incremented before the check, so the 65537th table visited fails; a cycle of subdirectory
    // offsets would otherwise recurse without end.
    if (++*tree.tablesSeen > kMaxTables)
        return Fail(error, "the resource tree has more tables than any image (it loops)");
    uint64_t at = static_cast<uint64_t>(tree.base) + offset;
    const uint8_t* header = TreeBytes(tree, at, kDirectoryHeaderSize);
    if (!header)
        return Fail(error, "a resource directory lies outside the resource section");
    // The entry count is the named count plus the numbered count, and the whole entry array is
    // checked as one range before any entry is read.
    uint32_t count = Get16(header + 12) + Get16(header + 14);
    const uint8_t* entries = TreeBytes(tree, at + kDirectoryHeaderSize, static_cast<uint64_t>(count) * kEntrySize);
    if (!entries)
        return Fail(error, "a resource directory runs past the resource section");
    // A key twice in one directory: the loader finds only one of them, and
    // a rewritten tree, which has one entry per key, would lose the other.
    std::vector<PeResourceKey> keys(count);
    // This first pass reads keys only for the duplicate check; sorting a copy puts equal keys side
    // by side, so comparing neighbours finds any pair.
    for (uint32_t i = 0; i < count; i++) {
        int status = ReadKey(tree, Get32(entries + i * kEntrySize), &keys[i], error);
        if (status != ToolOk)
            return status;
    }
    std::sort(keys.begin(), keys.end(),
              [](const PeResourceKey& a, const PeResourceKey& b) { return CompareKeys(a, b) < 0; });
    for (uint32_t i = 1; i < count; i++)
        if (SameKey(keys[i - 1], keys[i]))
            return Fail(error, std::string("a resource directory holds the same ") +
                                   (level == 0 ? "type" : level == 1 ? "name" : "language") + " twice");
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* entry = entries + i * kEntrySize;
        // This level's key goes into the scratch leaf, overwriting the previous sibling's; the
        // levels below fill in the rest before any leaf is copied out.
        PeResourceKey* key = level == 0 ? &leaf->type : level == 1 ? &leaf->name : &leaf->language;
        int status = ReadKey(tree, Get32(entry), key, error);
        if (status != ToolOk)
            return status;
        uint32_t target = Get32(entry + 4);
        // Levels 0 and 1 must point to subdirectories and level 2 to data entries; either mismatch
        // fails the whole read.
        if (level < 2) {
            if (!(target & kHighBit))
                return Fail(error, "the resource tree has data where a directory belongs");
            status = ReadDirectory(tree, target & ~kHighBit, level + 1, leaf, error);
            if (status != ToolOk)
                return status;
            continue;
        }
        if (target & kHighBit)
            return Fail(error, "the resource tree is deeper than type, name and language");
        const uint8_t* data = TreeBytes(tree, static_cast<uint64_t>(tree.base) + target, kDataEntrySize);
        if (!data)
            return Fail(error, "a resource data entry lies outside the resource section");
        leaf->dataRva = Get32(data);
        uint32_t size = Get32(data + 4);
        leaf->codePage = Get32(data + 8);
        uint32_t fileOffset;
        // The data RVA is mapped through all of the image's sections, not only the resource
        // section, so the data may lie in another section.
        if (!PeRvaToOffset(tree.image, leaf->dataRva, size, &fileOffset))
            return Fail(error, "the data of a resource lies outside the image's sections");
        const uint8_t* bytes = PeViewBytes(tree.file, fileOffset, size);
        leaf->heldOutSize = 0;
        leaf->data.clear();
        // Data wholly in the view is copied. Data missing from the view is accepted only when it
        // is not empty and matches the view's gap exactly in start and size, and then only its
        // size is kept.
        if (bytes)
            leaf->data.assign(bytes, bytes + size);
        else if (size != 0 && fileOffset == tree.file.gapAt && size == tree.file.gapSize)
            leaf->heldOutSize = size;
        else
            return Fail(error, "the data of a resource lies partly in the stretch of the file not held");
        // A copy of the scratch leaf is appended, so the results come out in tree order: entries
        // as they stand in each table, depth first.
        tree.out->push_back(*leaf);
    }
    return ToolOk;
}

// Orders leaves by type, then name, then language, each by CompareKeys, for sorting them the way
// the directories need.
bool LeafBefore(const PeResource& a, const PeResource& b)
{
    int c = CompareKeys(a.type, b.type);
    if (c == 0)
        c = CompareKeys(a.name, b.name);
    if (c == 0)
        c = CompareKeys(a.language, b.language);
    return c < 0;
}

// Little-endian store into content that must already be large enough; nothing is grown.
void Put16(std::vector<uint8_t>* out, uint32_t at, uint32_t value)
{
    (*out)[at] = static_cast<uint8_t>(value);
    (*out)[at + 1] = static_cast<uint8_t>(value >> 8);
}

// One directory table of the tree being written: its entries' keys and, for
// each, the first leaf below it and the number of leaves below it.
struct Table {
    // 0 for the root, 1 for a name table, 2 for a language table.
    int level;
    // Parallel to leafCount: entry e covers the sorted leaves firstLeaf[e] up to firstLeaf[e] +
    // leafCount[e] - 1.
    std::vector<size_t> firstLeaf;
    std::vector<size_t> leafCount;
    // Offset from the section's start, set by WritePeResources.
    uint32_t offset;
};

// The tables of the tree breadth first: the root, the name tables of each
// type, the language tables of each name.
void PlanTables(const std::vector<PeResource>& leaves, std::vector<Table>* tables)
{
    // The leaves must already be sorted by LeafBefore so that equal types are adjacent; each
    // change of type opens a root entry. Leaves (T1,N1),(T1,N2),(T2,N1) give root entries {first
    // 0, count 2} and {first 2, count 1}.
    Table root = {0, {}, {}, 0};
    for (size_t i = 0; i < leaves.size(); i++) {
        if (i == 0 || !SameKey(leaves[i].type, leaves[i - 1].type)) {
            root.firstLeaf.push_back(i);
            root.leafCount.push_back(0);
        }
        root.leafCount.back()++;
    }
    tables->push_back(root);
    // The vector grows while it is walked, which yields breadth-first order; tables of level 2 add
    // nothing.
    for (size_t t = 0; t < tables->size(); t++) {
        if ((*tables)[t].level == 2)
            continue;
        // Copied rather than referenced, because push_back below may reallocate the vector and
        // leave a reference dangling.
        Table parent = (*tables)[t];
        for (size_t e = 0; e < parent.firstLeaf.size(); e++) {
            // Continuing the example, the first root entry gives a name table with entries {0,1}
            // and {1,1}, the second one with {2,1}; each name entry then gives a language table.
            Table child = {parent.level + 1, {}, {}, 0};
            size_t end = parent.firstLeaf[e] + parent.leafCount[e];
            for (size_t i = parent.firstLeaf[e]; i < end; i++) {
                // The previous leaf is looked at only when there is one in
                // this entry (the first leaf of all has none).
                bool first = i == parent.firstLeaf[e];
                bool opens = first;
                if (!first) {
                    const PeResourceKey& key = child.level == 1 ? leaves[i].name : leaves[i].language;
                    const PeResourceKey& previous = child.level == 1 ? leaves[i - 1].name : leaves[i - 1].language;
                    opens = !SameKey(key, previous);
                }
                if (opens) {
                    child.firstLeaf.push_back(i);
                    child.leafCount.push_back(0);
                }
                child.leafCount.back()++;
            }
            tables->push_back(child);
        }
    }
}

} // namespace

// Wraps the whole byte vector as the view, so no stretch is held out.
int ReadPeResources(const std::vector<uint8_t>& file, const PeImage& image,
                    std::vector<PeResource>* resources, std::string* error)
{
    return ReadPeResources(WholePeFile(file), image, resources, error);
}

int ReadPeResources(const PeFileView& file, const PeImage& image, std::vector<PeResource>* resources,
                    std::string* error)
{
    resources->clear();
    // Fails when the optional header has no slot for the resource directory or its size is zero.
    if (image.directoryCount <= PeResourceDirectory || image.directories[PeResourceDirectory].size == 0)
        return Fail(error, "it has no resources");
    const uint32_t rva = image.directories[PeResourceDirectory].rva;
    int index = PeSectionOfRva(image, rva);
    uint32_t base;
    // Only the header's 16 bytes must map here; every later read is bounded by the section
    // instead.
    if (index < 0 || !PeRvaToOffset(image, rva, kDirectoryHeaderSize, &base))
        return Fail(error, "its resource directory lies outside the sections' data");
    const PeSection& section = image.sections[index];
    uint32_t tablesSeen = 0;
    // Only bytes that are both in the file and inside the section's virtual size count as tree
    // bytes, and a virtual size of zero means the raw size alone. Raw 0x600 with virtual 0x480
    // gives a limit of rawPointer + 0x480.
    const uint32_t inFile = section.virtualSize ? std::min(section.rawSize, section.virtualSize) : section.rawSize;
    TreeReader tree = {file, image, base, section.rawPointer + inFile, resources, &tablesSeen};
    PeResource leaf;
    // Zeroed so every field has a defined value; the walk sets all three keys, codePage and
    // dataRva before each copy.
    leaf.type.id = leaf.name.id = leaf.language.id = 0;
    leaf.codePage = leaf.dataRva = leaf.heldOutSize = 0;
    return ReadDirectory(tree, 0, 0, &leaf, error);
}

std::vector<const PeResource*> FindPeResources(const std::vector<PeResource>& resources, uint32_t type,
                                               uint32_t name)
{
    std::vector<const PeResource*> found;
    // Only numeric types and names match; the pointers stay valid only while `resources` is not
    // changed or resized.
    for (const PeResource& r : resources)
        if (r.type.name.empty() && r.type.id == type && r.name.name.empty() && r.name.id == name)
            found.push_back(&r);
    return found;
}

void WritePeResources(std::vector<PeResource>* resources, uint32_t sectionRva,
                      const std::vector<uint32_t>& lastNames, std::vector<uint8_t>* content)
{
    std::vector<PeResource>& leaves = *resources;
    // Stable, so leaves with equal keys keep their given order and the same input gives the same
    // bytes.
    std::stable_sort(leaves.begin(), leaves.end(), LeafBefore);
    std::vector<Table> tables;
    PlanTables(leaves, &tables);

    // Sizes and places: tables, data entries, name strings, data.
    uint32_t at = 0;
    // Tables come first, in planning order. One leaf gives root, name and language tables of 24
    // bytes each, at 0, 24 and 48, so the data entries start at 72.
    for (Table& table : tables) {
        table.offset = at;
        at += kDirectoryHeaderSize + kEntrySize * static_cast<uint32_t>(table.firstLeaf.size());
    }
    const uint32_t dataEntries = at;
    // Data entries follow, one per leaf in sorted order; level-2 entries reach them by leaf index.
    at += kDataEntrySize * static_cast<uint32_t>(leaves.size());
    std::vector<uint32_t> nameOffsets; // one per table entry with a name, in table order
    // An offset is pushed for every entry, named or not, so that nameIndex in the fill loop stays
    // in step with the entries; only named keys advance `at`, by the 2-byte count plus two bytes
    // per code unit.
    for (const Table& table : tables)
        for (size_t e = 0; e < table.firstLeaf.size(); e++) {
            const PeResource& leaf = leaves[table.firstLeaf[e]];
            const PeResourceKey& key = table.level == 0 ? leaf.type : table.level == 1 ? leaf.name : leaf.language;
            nameOffsets.push_back(at);
            if (!key.name.empty())
                at += 2 + 2 * static_cast<uint32_t>(key.name.size());
        }

    // Data order: sorted, with the named raw data last.
    std::vector<size_t> dataOrder;
    // First pass: every leaf that is not raw data with a numeric name listed in lastNames, in
    // sorted order.
    for (size_t i = 0; i < leaves.size(); i++) {
        const PeResource& leaf = leaves[i];
        bool last = leaf.type.name.empty() && leaf.type.id == kPeResourceRcData && leaf.name.name.empty() &&
                    std::find(lastNames.begin(), lastNames.end(), leaf.name.id) != lastNames.end();
        if (!last)
            dataOrder.push_back(i);
    }
    // Second pass appends the listed raw data in lastNames order, each name with all of its
    // languages.
    for (uint32_t name : lastNames)
        for (size_t i = 0; i < leaves.size(); i++)
            if (leaves[i].type.name.empty() && leaves[i].type.id == kPeResourceRcData &&
                leaves[i].name.name.empty() && leaves[i].name.id == name)
                dataOrder.push_back(i);
    // A held-out datum comes last of all.
    std::stable_partition(dataOrder.begin(), dataOrder.end(), [&](size_t i) { return leaves[i].heldOutSize == 0; });
    std::vector<uint32_t> dataOffsets(leaves.size());
    uint32_t heldOutAt = 0;
    for (size_t i : dataOrder) {
        // Rounds up to the next multiple of 8, e.g. 90 becomes 96; the 88 of the one-leaf example
        // stays 88.
        at = (at + kDataAlignment - 1) / kDataAlignment * kDataAlignment;
        dataOffsets[i] = at;
        // Only the held-out datum's start is kept; the tables always come first, so that start is
        // never 0, and 0 means there is no held-out datum.
        if (leaves[i].heldOutSize)
            heldOutAt = at;
        at += leaves[i].heldOutSize ? leaves[i].heldOutSize : static_cast<uint32_t>(leaves[i].data.size());
    }
    // An empty datum still needs an address inside the section: when it
    // would lie at the very end, padding follows it.
    for (size_t i : dataOrder)
        if (leaves[i].data.empty() && !leaves[i].heldOutSize && dataOffsets[i] == at)
            at += kDataAlignment;

    // With a held-out datum the content stops where that datum begins; otherwise it ends after the
    // last datum or its padding. Zero-filling leaves the header fields this code never writes at
    // 0.
    content->assign(heldOutAt ? heldOutAt : at, 0);
    size_t nameIndex = 0;
    for (const Table& table : tables) {
        // Counted by key kind; the sort put named entries first, which matches the header's split
        // into a named count and a numbered count.
        uint32_t named = 0, numbered = 0;
        for (size_t e = 0; e < table.firstLeaf.size(); e++) {
            const PeResource& leaf = leaves[table.firstLeaf[e]];
            const PeResourceKey& key = table.level == 0 ? leaf.type : table.level == 1 ? leaf.name : leaf.language;
            (key.name.empty() ? numbered : named)++;
        }
        Put16(content, table.offset + 12, named);
        Put16(content, table.offset + 14, numbered);
        for (size_t e = 0; e < table.firstLeaf.size(); e++) {
            const size_t first = table.firstLeaf[e];
            const PeResource& leaf = leaves[first];
            const PeResourceKey& key = table.level == 0 ? leaf.type : table.level == 1 ? leaf.name : leaf.language;
            const uint32_t entry = table.offset + kDirectoryHeaderSize + kEntrySize * static_cast<uint32_t>(e);
            // Taken for every entry, matching how nameOffsets was built.
            const uint32_t nameAt = nameOffsets[nameIndex++];
            if (key.name.empty()) {
                PeWrite32(content, entry, key.id);
            } else {
                PeWrite32(content, entry, kHighBit | nameAt);
                Put16(content, nameAt, static_cast<uint32_t>(key.name.size()));
                for (size_t c = 0; c < key.name.size(); c++)
                    Put16(content, nameAt + 2 + 2 * static_cast<uint32_t>(c), key.name[c]);
            }
            // A language entry's target is the data entry of its first leaf, with no high bit.
            if (table.level == 2) {
                PeWrite32(content, entry + 4, dataEntries + kDataEntrySize * static_cast<uint32_t>(first));
                continue;
            }
            // The child table of this entry: the next table of the level
            // below whose first leaf is this entry's.
            for (const Table& child : tables)
                if (child.level == table.level + 1 && child.firstLeaf.front() == first) {
                    // Child tables of one level cover disjoint leaf ranges, so exactly one of them
                    // starts at this entry's first leaf.
                    PeWrite32(content, entry + 4, kHighBit | child.offset);
                    break;
                }
        }
    }
    for (size_t i = 0; i < leaves.size(); i++) {
        const uint32_t entry = dataEntries + kDataEntrySize * static_cast<uint32_t>(i);
        // Written back into the leaves so that callers see the RVAs of the new section.
        leaves[i].dataRva = sectionRva + dataOffsets[i];
        PeWrite32(content, entry, leaves[i].dataRva);
        PeWrite32(content, entry + 4, leaves[i].heldOutSize ? leaves[i].heldOutSize
                                                            : static_cast<uint32_t>(leaves[i].data.size()));
        PeWrite32(content, entry + 8, leaves[i].codePage);
        // A held-out datum lies past the end of `content` and is written by the caller.
        if (!leaves[i].heldOutSize)
            std::copy(leaves[i].data.begin(), leaves[i].data.end(), content->begin() + dataOffsets[i]);
    }
}
