/*
 * Reads the declared height and width of an ONNX model's image input straight from the model's
 * protobuf bytes, without a protobuf library. A minimal wire reader yields one field at a time,
 * and `child` uses it to descend into the first length-delimited field of a given number.
 * `onnxFixedInputSize` walks ModelProto to its graph, collects initializer names, and reads the
 * shape of the first input that is not a weight. Any malformed byte, missing field or unusable
 * shape gives nothing.
 */
#include "QuilImageCore/detail/OnnxModelShape.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quilimage::detail {
namespace {

// Just enough of protobuf's wire format to walk the model's graph: varints and length-delimited
// fields, every other kind skipped.
class WireReader {
public:
    explicit WireReader(std::string_view bytes) : bytes_(bytes) {}

    // For wire type 0 only `varint` is set; for type 2 only `bytes`, a view into the reader's
    // buffer, so the model's bytes must outlive it.
    struct Field {
        std::uint32_t number = 0;
        std::uint32_t wireType = 0;
        std::uint64_t varint = 0;
        std::string_view bytes;
    };

    // The next field, or nothing at the end or on malformed bytes.
    std::optional<Field> next() {
        if (at_ >= bytes_.size()) {
            return std::nullopt;
        }
        // The key packs the field number above three wire-type bits. Key 58 is field 7 (the graph)
        // with type 2.
        const auto key = varint();
        if (!key) {
            return std::nullopt;
        }
        Field field;
        field.number = std::uint32_t(*key >> 3);
        field.wireType = std::uint32_t(*key & 7);
        switch (field.wireType) {
        case 0: {
            const auto value = varint();
            if (!value) {
                return std::nullopt;
            }
            field.varint = *value;
            return field;
        }
        // Fixed 64-bit and 32-bit values are skipped unread. Group types 3 and 4, and any other
        // type, end the walk.
        case 1: return skip(8) ? std::optional<Field>(field) : std::nullopt;
        case 5: return skip(4) ? std::optional<Field>(field) : std::nullopt;
        case 2: {
            const auto length = varint();
            // The length is compared with what remains, so a length running past the end stops
            // reading rather than reaching beyond the bytes.
            if (!length || *length > bytes_.size() - at_) {
                return std::nullopt;
            }
            field.bytes = bytes_.substr(at_, std::size_t(*length));
            at_ += std::size_t(*length);
            return field;
        }
        default: return std::nullopt;
        }
    }

private:
    std::optional<std::uint64_t> varint() {
        std::uint64_t value = 0;
        // Seven bits per byte, lowest first: 0x96 0x01 gives 22 + 128 = 150. Bytes ending
        // mid-varint, or ten bytes all flagged to continue, give nothing.
        for (int shift = 0; shift < 64 && at_ < bytes_.size(); shift += 7) {
            const auto byte = static_cast<std::uint8_t>(bytes_[at_++]);
            value |= std::uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80)) {
                return value;
            }
        }
        return std::nullopt;
    }

    bool skip(std::size_t count) {
        if (count > bytes_.size() - at_) {
            return false;
        }
        at_ += count;
        return true;
    }

    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Field numbers of onnx.proto: ModelProto.graph, GraphProto.initializer / input, TensorProto.name,
// ValueInfoProto.name / type, TypeProto.tensor_type, TypeProto.Tensor.shape,
// TensorShapeProto.dim, Dimension.dim_value.
constexpr std::uint32_t modelGraph = 7;
constexpr std::uint32_t graphInitializer = 5;
constexpr std::uint32_t graphInput = 11;
constexpr std::uint32_t tensorName = 8;
constexpr std::uint32_t valueInfoName = 1;
constexpr std::uint32_t valueInfoType = 2;
constexpr std::uint32_t typeTensor = 1;
constexpr std::uint32_t tensorShape = 2;
constexpr std::uint32_t shapeDim = 1;
constexpr std::uint32_t dimValue = 1;

// Returns the first matching length-delimited field. A malformed field ends the search as if the
// number were absent.
std::optional<std::string_view> child(std::string_view message, std::uint32_t number) {
    WireReader reader(message);
    while (auto field = reader.next()) {
        if (field->number == number && field->wireType == 2) {
            return field->bytes;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<OnnxInputSize> onnxFixedInputSize(std::string_view model) {
    const auto graph = child(model, modelGraph);
    if (!graph) {
        return std::nullopt;
    }
    // Older models list their weights among the inputs too: the image is the first input that
    // is not a weight.
    std::set<std::string> weights;
    std::vector<std::string_view> inputs;
    WireReader reader(*graph);
    while (auto field = reader.next()) {
        if (field->wireType != 2) {
            continue;
        }
        // Initializers without a name are not recorded as weights.
        if (field->number == graphInitializer) {
            if (const auto name = child(field->bytes, tensorName)) {
                weights.emplace(*name);
            }
        } else if (field->number == graphInput) {
            inputs.push_back(field->bytes);
        }
    }
    for (std::string_view input : inputs) {
        const auto name = child(input, valueInfoName);
        // An input without a name is never taken for a weight.
        if (name && weights.count(std::string(*name))) {
            continue;
        }
        const auto type = child(input, valueInfoType);
        const auto tensor = type ? child(*type, typeTensor) : std::nullopt;
        const auto shape = tensor ? child(*tensor, tensorShape) : std::nullopt;
        // The first non-weight input decides. If it has no tensor shape, the answer is nothing;
        // later inputs are not tried.
        if (!shape) {
            return std::nullopt;
        }
        std::vector<std::int64_t> dims;
        WireReader dimReader(*shape);
        while (auto dim = dimReader.next()) {
            if (dim->number != shapeDim || dim->wireType != 2) {
                continue;
            }
            std::int64_t value = 0;
            WireReader valueReader(dim->bytes);
            // If a dimension repeats dim_value, the last one wins. A symbolic dimension has no
            // dim_value and stays 0, which the check below rejects.
            while (auto part = valueReader.next()) {
                if (part->number == dimValue && part->wireType == 0) {
                    value = std::int64_t(part->varint);
                }
            }
            dims.push_back(value);
        }
        constexpr std::int64_t largestSide = 16384;
        // Exactly four dimensions are required. Only height and width are checked, each within
        // 1...16384; batch and channels may be anything.
        if (dims.size() != 4 || dims[2] <= 0 || dims[3] <= 0 || dims[2] > largestSide || dims[3] > largestSide) {
            return std::nullopt;
        }
        // Dimensions are read as N x C x H x W, so width is the last one.
        return OnnxInputSize{int(dims[3]), int(dims[2])};
    }
    // A graph whose inputs are all weights gives nothing.
    return std::nullopt;
}

} // namespace quilimage::detail
