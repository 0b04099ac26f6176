#pragma once

#include <stdexcept>
#include <string>

namespace quilkit {

// A JSON document that does not have the shape a record requires: a required key missing or
// null, a value of the wrong JSON type, or a number outside the field's range. The record being
// decoded is never partly filled. Immutable; any thread.
class QuilDecodingError : public std::runtime_error {
public:
    enum Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    QuilDecodingError(Kind kind, std::string key, std::string detail);

    Kind kind() const { return kind_; }
    const std::string& key() const { return key_; }
    // The English text (decoding failures are reported to developers, not translated).
    std::string description() const { return what(); }

private:
    Kind kind_;
    std::string key_;
};

} // namespace quilkit
