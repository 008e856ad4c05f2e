// Limits on what reading one property list may build, whatever its source:
// nesting depth, number of objects, bytes built; and a pre-scan that holds
// XML text to them before a parser builds anything from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace harbex::plist {

// Containers open around the innermost value (the root container is 1).
constexpr size_t kPlistMaxDepth = 64;
// Values and dictionary keys built, each reference of a shared object
// counted again.
constexpr uint64_t kPlistMaxObjects = 2097152;

// Bytes a list of inputSize bytes may build: min(1 GiB, 16 MiB + 256 x input).
uint64_t PlistBuiltLimit(size_t inputSize);
// Bytes the XML text written for a list of inputSize bytes may take:
// 16 MiB + 16 x input. A binary list shares its objects, so its XML form
// can be far larger than the list; an XML list's own form stays within.
uint64_t PlistTextLimit(size_t inputSize);

// Why a list was refused.
enum class PlistRefusal { NONE, DEPTH, OBJECTS, SIZE, TEXT };

// Text for a refusal, for the log ("nested more than 64 deep", ...).
const char* PlistRefusalText(PlistRefusal refusal);

// What one read has built so far, against the limits for its input.
class PlistBudget {
public:
    explicit PlistBudget(size_t inputSize) : m_limit(PlistBuiltLimit(inputSize)) {}
    // textLimit: the most the list's XML text may take (0: not bounded).
    PlistBudget(size_t inputSize, uint64_t textLimit)
        : m_limit(PlistBuiltLimit(inputSize)), m_textLimit(textLimit) {}

    // Charges objects and bytes; false (and the refusal set) once either
    // total passes its limit.
    bool Charge(uint64_t objects, uint64_t bytes);
    // False (and the refusal set) when depth is beyond the limit.
    bool Depth(size_t depth);
    // False (and the refusal set) when the list's XML text would take more
    // than the text limit.
    bool Text(uint64_t bytes);

    PlistRefusal Refusal() const { return m_refusal; }
    uint64_t TextLimit() const { return m_textLimit; }

private:
    uint64_t m_limit;
    uint64_t m_textLimit = 0;
    uint64_t m_objects = 0;
    uint64_t m_bytes = 0;
    PlistRefusal m_refusal = PlistRefusal::NONE;
};

// Walks the markup of XML text without building anything: elements nested
// deeper than the limits allow (the "plist" element and a scalar around the
// deepest containers), or more elements than objects, or more than the
// budget's bytes for what a parser builds per element, refuse it. Text that
// is no well-formed markup passes; the parser judges it.
PlistRefusal ScanPlistXml(std::string_view xml);

}  // namespace harbex::plist
