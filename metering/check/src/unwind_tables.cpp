#include "unwind_tables.h"

#include <optional>
#include <span>
#include <string>

#include "elf_image.h"

namespace vumo::metering {
namespace {

// DW_EH_PE_* pointer encodings.
constexpr uint8_t kOmit = 0xff;
constexpr uint8_t kPcRelative = 0x10;

// Reads the bytes of one section at its addresses.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, uint64_t address) : bytes_(bytes), base_(address) {}

  bool ok() const { return ok_; }
  uint64_t at() const { return base_ + offset_; }
  void seek(uint64_t address) {
    if (address < base_ || address - base_ > bytes_.size()) ok_ = false;
    offset_ = address - base_;
  }

  uint64_t fixed(unsigned size) {
    if (!ok_ || size > bytes_.size() - std::min<uint64_t>(offset_, bytes_.size())) {
      ok_ = false;
      return 0;
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) value |= uint64_t{bytes_[offset_ + i]} << (8 * i);
    offset_ += size;
    return value;
  }
  uint64_t uleb() {
    uint64_t value = 0;
    for (unsigned shift = 0; ok_; shift += 7) {
      const uint8_t byte = static_cast<uint8_t>(fixed(1));
      if (shift < 64) value |= uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) break;
    }
    return value;
  }
  int64_t sleb() {
    uint64_t value = 0;
    unsigned shift = 0;
    uint8_t byte = 0;
    do {
      byte = static_cast<uint8_t>(fixed(1));
      if (shift < 64) value |= uint64_t{byte & 0x7fu} << shift;
      shift += 7;
    } while (ok_ && (byte & 0x80) != 0);
    if (shift < 64 && (byte & 0x40) != 0) value |= ~uint64_t{0} << shift;
    return static_cast<int64_t>(value);
  }
  std::string text() {
    std::string out;
    while (ok_) {
      const char c = static_cast<char>(fixed(1));
      if (c == 0) break;
      out += c;
    }
    return out;
  }
  // A pointer in `encoding`; only what our toolchain writes: absolute or
  // relative to the field, in the fixed and variable widths.
  std::optional<uint64_t> pointer(uint8_t encoding) {
    const uint64_t field = at();
    uint64_t value = 0;
    switch (encoding & 0x0f) {
      case 0x00:
        value = fixed(8);
        break;
      case 0x01:
        value = uleb();
        break;
      case 0x02:
        value = fixed(2);
        break;
      case 0x03:
        value = fixed(4);
        break;
      case 0x04:
        value = fixed(8);
        break;
      case 0x09:
        value = static_cast<uint64_t>(sleb());
        break;
      case 0x0a:
        value = static_cast<uint64_t>(static_cast<int16_t>(fixed(2)));
        break;
      case 0x0b:
        value = static_cast<uint64_t>(static_cast<int32_t>(fixed(4)));
        break;
      case 0x0c:
        value = fixed(8);
        break;
      default:
        ok_ = false;
        return std::nullopt;
    }
    switch (encoding & 0x70) {
      case 0x00:
        break;
      case kPcRelative:
        value += field;
        break;
      default:
        ok_ = false;
        return std::nullopt;
    }
    if ((encoding & 0x80) != 0) {  // indirect: where the pointer is kept
      ok_ = false;
      return std::nullopt;
    }
    if (!ok_) return std::nullopt;
    return value;
  }

 private:
  std::span<const uint8_t> bytes_;
  uint64_t base_;
  uint64_t offset_ = 0;
  bool ok_ = true;
};

struct Cie {
  uint8_t fde_encoding = 0;
  uint8_t lsda_encoding = kOmit;
  bool augmented = false;  // 'z': the FDE has augmentation data
  // 'P': the personality's pointer as written (for an indirect encoding,
  // where the pointer to it is kept), when the reader could follow it.
  bool has_personality = false;
  bool personality_indirect = false;
  std::optional<uint64_t> personality;
};

std::optional<Cie> read_cie(Reader reader) {
  Cie cie;
  const uint8_t version = static_cast<uint8_t>(reader.fixed(1));
  const std::string augmentation = reader.text();
  reader.uleb();  // code alignment
  reader.sleb();  // data alignment
  if (version == 1)
    reader.fixed(1);
  else
    reader.uleb();  // return address register
  if (augmentation.empty() || augmentation[0] != 'z')
    return reader.ok() ? std::optional(cie) : std::nullopt;
  cie.augmented = true;
  reader.uleb();  // augmentation length
  for (std::size_t i = 1; i < augmentation.size() && reader.ok(); ++i) {
    switch (augmentation[i]) {
      case 'L':
        cie.lsda_encoding = static_cast<uint8_t>(reader.fixed(1));
        break;
      case 'R':
        cie.fde_encoding = static_cast<uint8_t>(reader.fixed(1));
        break;
      case 'P': {
        const uint8_t encoding = static_cast<uint8_t>(reader.fixed(1));
        // The personality's pointer is usually indirect: skip its bytes.
        Reader skip = reader;
        cie.has_personality = true;
        cie.personality_indirect = (encoding & 0x80) != 0;
        cie.personality = skip.pointer(encoding & 0x7f);
        if (!cie.personality) return std::nullopt;
        reader.seek(skip.at());
        break;
      }
      case 'S':
      case 'B':
        break;
      default:
        return std::nullopt;
    }
  }
  if (!reader.ok()) return std::nullopt;
  return cie;
}

// The call sites of one LSDA, for the function starting at `function`.
void read_lsda(const ElfImage& image, uint64_t lsda, uint64_t function,
               std::vector<CallSite>& out) {
  const Section* section = image.section_at(lsda);
  if (section == nullptr || section->bytes.empty()) return;
  Reader reader(section->bytes, section->address);
  reader.seek(lsda);
  uint64_t landing_start = function;
  const uint8_t start_encoding = static_cast<uint8_t>(reader.fixed(1));
  if (start_encoding != kOmit) {
    const auto start = reader.pointer(start_encoding);
    if (!start) return;
    landing_start = *start;
  }
  const uint8_t type_encoding = static_cast<uint8_t>(reader.fixed(1));
  if (type_encoding != kOmit) reader.uleb();
  const uint8_t site_encoding = static_cast<uint8_t>(reader.fixed(1));
  const uint64_t length = reader.uleb();
  const uint64_t end = reader.at() + length;
  std::vector<CallSite> sites;
  while (reader.ok() && reader.at() < end) {
    const auto start = reader.pointer(site_encoding & 0x0f);
    const auto size = reader.pointer(site_encoding & 0x0f);
    const auto pad = reader.pointer(site_encoding & 0x0f);
    reader.uleb();  // action
    if (!start || !size || !pad) return;
    if (*pad != 0)
      sites.push_back({function + *start, function + *start + *size, landing_start + *pad});
  }
  if (!reader.ok()) return;
  out.insert(out.end(), sites.begin(), sites.end());
}

}  // namespace

namespace {

// Calls `visit(reader, record, body, id)` for each record of the image's
// .eh_frame: `record` where it starts, `body` after its length, `id` the
// CIE pointer (0 for a CIE), `reader` just after the id. The next record is
// read from where the length says, whatever `visit` read.
template <class Visit>
void for_each_frame_record(const ElfImage& image, Visit&& visit) {
  for (const Section& section : image.sections()) {
    if (section.name != ".eh_frame" || section.bytes.empty()) continue;
    Reader reader(section.bytes, section.address);
    while (reader.ok() && reader.at() < section.address + section.bytes.size()) {
      const uint64_t record = reader.at();
      uint64_t length = reader.fixed(4);
      if (length == 0) break;  // the terminator
      if (length == 0xffffffff) length = reader.fixed(8);
      const uint64_t body = reader.at();
      const uint64_t id = reader.fixed(4);
      Reader inside = reader;
      visit(inside, record, body, id);
      reader.seek(body + length);
    }
  }
}

}  // namespace

std::vector<CallSite> landing_pads(const ElfImage& image) {
  std::vector<CallSite> sites;
  for_each_frame_record(image, [&](Reader& reader, uint64_t, uint64_t body, uint64_t id) {
    if (id == 0) return;
    // An FDE: its CIE lies `id` bytes before the id field.
    Reader cie_reader = reader;
    cie_reader.seek(body - id);
    cie_reader.fixed(4);  // the CIE's length
    cie_reader.seek(body - id + 4 + 4);
    const auto cie = read_cie(cie_reader);
    if (!cie || !cie->augmented || cie->lsda_encoding == kOmit) return;
    const auto start = reader.pointer(cie->fde_encoding);
    reader.pointer(cie->fde_encoding & 0x0f);  // the range
    reader.uleb();                             // augmentation length
    const auto lsda = reader.pointer(cie->lsda_encoding);
    if (start && lsda && *lsda != 0) read_lsda(image, *lsda, *start, sites);
  });
  return sites;
}

std::vector<PersonalityReference> personality_references(const ElfImage& image) {
  std::vector<PersonalityReference> references;
  for_each_frame_record(image, [&](Reader& reader, uint64_t record, uint64_t, uint64_t id) {
    if (id != 0) return;  // only CIEs name a personality
    const auto cie = read_cie(reader);
    if (!cie) {
      // Only what a personality it cannot read leaves unknown counts.
      Reader probe = reader;
      probe.fixed(1);
      if (probe.text().find('P') != std::string::npos)
        references.push_back({record, false, std::nullopt});
    } else if (cie->has_personality) {
      references.push_back({record, cie->personality_indirect, cie->personality});
    }
  });
  return references;
}

std::vector<std::vector<std::size_t>> unwind_targets(const std::vector<Instruction>& code,
                                                     const UnwindEntries& entries) {
  std::vector<std::vector<std::size_t>> targets(code.size());
  if (code.empty()) return targets;
  const uint64_t start = code.front().address;
  const uint64_t end = code.back().address + code.back().size;
  std::vector<CallSite> mine;
  for (const CallSite& site : entries.sites)
    if (site.start < end && start < site.end) mine.push_back(site);
  if (mine.empty()) return targets;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const Instruction& call = code[i];
    if (call.kind != InstructionKind::Call || (entries.can_raise && !entries.can_raise(call)))
      continue;
    const uint64_t looked_up = call.address + call.size - 1;
    for (const CallSite& site : mine)
      if (site.start <= looked_up && looked_up < site.end)
        if (const auto pad = index_of_instruction_at(code, site.pad)) targets[i].push_back(*pad);
  }
  return targets;
}

}  // namespace vumo::metering
