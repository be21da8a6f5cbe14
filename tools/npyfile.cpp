/*
 * Converts .npy files to image stacks of floats and back. On the way in, layout() consumes the
 * preamble and the header text, hands the dictionary to HeaderParser and checks the resulting
 * shape against the file size. It leaves the stream at the first element, so read() can carry on
 * with plain sequential reads, one slice at a time, passing the raw bytes through element() to
 * settle width and byte order. On the way out, the header is built as a string from the shape and
 * the pixels follow it unchanged.
 */
#include "npyfile.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "atomicfile.h"
#include "inputfile.h"
#include "toolerror.h"

namespace vantrics::tool {

namespace {

// The hex escape stops at N, which is not a hex digit, so the literal holds six characters and a
// terminator. kMagicSize keeps the terminator out of both the comparison and the written header.
constexpr char kMagic[] = "\x93NUMPY";
constexpr std::size_t kMagicSize = 6;
// NumPy itself refuses headers above this size unless told otherwise.
constexpr std::uint32_t kMaxHeaderSize = 10000;

struct Header {
    // Either '<' or '>' after parsing; describe() folds '=' into '<'.
    char byteOrder = '<';
    int itemSize = 0; // 4 or 8
    bool fortranOrder = false;
    std::vector<std::uint64_t> shape;
};

// Parses the dictionary literal of the header, e.g.
// {'descr': '<f4', 'fortran_order': False, 'shape': (3, 4), }
class HeaderParser {
public:
    // Both strings are kept by reference and must outlive the parser. layout() uses it as a
    // temporary within one statement, while both are alive.
    HeaderParser(const std::string& text, const std::string& path) : text_(text), path_(path) {}

    // Walks the text once from left to right, with position_ as the cursor. Keys may come in any
    // order, and a repeated key replaces the earlier value. An unknown key is an error rather than
    // skipped, as there is no general value parser that could find its end. What follows the
    // closing brace is not looked at, which is how the padding and the newline pass.
    Header parse()
    {
        Header header;
        bool haveDescr = false;
        bool haveOrder = false;
        bool haveShape = false;
        expect('{');
        // A comma may stand directly before the closing brace, as in "(3, 4), }": the next pass
        // then finds '}' and stops.
        while (true) {
            skipSpace();
            if (peek() == '}') {
                ++position_;
                break;
            }
            const std::string key = quoted();
            expect(':');
            if (key == "descr") {
                describe(quoted(), header);
                haveDescr = true;
            } else if (key == "fortran_order") {
                header.fortranOrder = boolean();
                haveOrder = true;
            } else if (key == "shape") {
                header.shape = tuple();
                haveShape = true;
            } else {
                fail("unexpected key '" + key + "'");
            }
            skipSpace();
            if (peek() == ',') {
                ++position_;
            } else if (peek() != '}') {
                fail("malformed header");
            }
        }
        if (!haveDescr || !haveOrder || !haveShape) {
            fail("header lacks descr, fortran_order or shape");
        }
        return header;
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        throw ToolError("'" + path_ + "' is not a readable .npy file: " + what);
    }

    // The '\0' given past the end matches nothing the callers look for, so a text that breaks off
    // ends in fail() instead of a read beyond the string.
    char peek() const { return position_ < text_.size() ? text_[position_] : '\0'; }

    void skipSpace()
    {
        // std::isspace is undefined for negative arguments other than EOF, and a plain char can be
        // negative for bytes above 0x7f, hence the cast.
        while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_])) != 0) {
            ++position_;
        }
    }

    void expect(char c)
    {
        skipSpace();
        if (peek() != c) {
            fail("malformed header");
        }
        ++position_;
    }

    // Accepts either quote character, and the next one of the same kind ends the string; a
    // backslash has no special meaning. The cursor ends up just after the closing quote.
    std::string quoted()
    {
        skipSpace();
        const char quote = peek();
        if (quote != '\'' && quote != '"') {
            fail("malformed header");
        }
        const std::size_t end = text_.find(quote, position_ + 1);
        if (end == std::string::npos) {
            fail("malformed header");
        }
        std::string value = text_.substr(position_ + 1, end - position_ - 1);
        position_ = end + 1;
        return value;
    }

    bool boolean()
    {
        skipSpace();
        // compare() shortens its range at the end of the text, so a word that is cut off simply
        // compares unequal.
        if (text_.compare(position_, 4, "True") == 0) {
            position_ += 4;
            return true;
        }
        if (text_.compare(position_, 5, "False") == 0) {
            position_ += 5;
            return false;
        }
        fail("malformed fortran_order");
    }

    // Takes "(3, 4)", "(5,)" and even "()". Only the upper limit of 3 dimensions is enforced here;
    // layout() refuses fewer than 2 and dimensions of 0.
    std::vector<std::uint64_t> tuple()
    {
        std::vector<std::uint64_t> values;
        expect('(');
        while (true) {
            skipSpace();
            if (peek() == ')') {
                ++position_;
                return values;
            }
            if (std::isdigit(static_cast<unsigned char>(peek())) == 0) {
                fail("malformed shape");
            }
            std::uint64_t value = 0;
            while (std::isdigit(static_cast<unsigned char>(peek())) != 0) {
                const std::uint64_t digit = static_cast<std::uint64_t>(peek() - '0');
                // Tested before the multiplication, so value * 10 + digit cannot wrap. The 64-bit
                // maximum ends in ...1615: with 1844674407370955161 read so far, a next digit of 5
                // still passes, while 6 lowers the limit to 1844674407370955160 and is refused.
                if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                    fail("shape out of range");
                }
                value = value * 10 + digit;
                ++position_;
            }
            if (values.size() == 3) {
                fail("more than 3 dimensions; a slice has 2, a stack of slices 3");
            }
            values.push_back(value);
            skipSpace();
            if (peek() == ',') {
                ++position_;
            } else if (peek() != ')') {
                fail("malformed shape");
            }
        }
    }

    // '=' stands for native order, which is little-endian on this host, so it is stored as '<'.
    // The last character doubles as the size in bytes: '8' - '0' is 8.
    void describe(const std::string& descr, Header& header) const
    {
        if (descr.size() == 3 && (descr[0] == '<' || descr[0] == '>' || descr[0] == '=') && descr[1] == 'f' &&
            (descr[2] == '4' || descr[2] == '8')) {
            header.byteOrder = descr[0] == '>' ? '>' : '<';
            header.itemSize = descr[2] - '0';
            return;
        }
        fail("element type '" + descr + "' is not float32 or float64");
    }

    const std::string& text_;
    const std::string& path_;
    // Index of the next unread character. It advances only over characters that were matched, so
    // it never exceeds text_.size(), beyond which compare() would throw.
    std::size_t position_ = 0;
};

// Runs from the last byte to the first, so that the first ends up lowest: 0x76 0x00 gives 118. The
// result has room for a count of up to 4.
std::uint32_t littleEndian(const unsigned char* bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

} // namespace

// Relies on an itemSize of 4 or 8, which layout() guarantees; raw has no room for more. Copying
// with memcpy means the bytes need no alignment. A float64 element is narrowed to float and loses
// the extra precision.
float NpyFile::element(const unsigned char* bytes, std::size_t i, const Layout& layout) noexcept
{
    // The host is little-endian (x86-64).
    unsigned char raw[8];
    const std::size_t size = static_cast<std::size_t>(layout.itemSize);
    std::memcpy(raw, bytes + i * size, size);
    if (layout.bigEndian) {
        // Reverses the element in place; for 4 bytes it swaps 0 with 3 and 1 with 2.
        for (std::size_t k = 0; k < size / 2; ++k) {
            std::swap(raw[k], raw[size - 1 - k]);
        }
    }
    if (size == 4) {
        float value;
        std::memcpy(&value, raw, 4);
        return value;
    }
    double value;
    std::memcpy(&value, raw, 8);
    return static_cast<float>(value);
}

// Expects the stream at the start of the file and reads strictly forward, ending exactly at
// dataOffset. NpyFile::read() depends on that, since it does not seek.
NpyFile::Layout NpyFile::layout(std::FILE* file, std::uint64_t fileSize, const std::string& path)
{
    unsigned char preamble[12];
    // The 8 bytes are the magic, the major version and the minor version; the minor one is not
    // examined.
    if (std::fread(preamble, 1, 8, file) != 8 || std::memcmp(preamble, kMagic, kMagicSize) != 0) {
        throw ToolError("'" + path + "' is not a .npy file");
    }
    const int major = preamble[6];
    std::uint32_t headerSize = 0;
    std::uint64_t dataOffset = 0;
    // The version decides the width of the length field, and with it where the elements start: 8 +
    // 2 bytes before the header text in version 1, 8 + 4 in versions 2 and 3. A version 1 header
    // of 118 bytes puts the elements at 128.
    if (major == 1) {
        if (std::fread(preamble + 8, 1, 2, file) != 2) {
            throw ToolError("'" + path + "' is a truncated .npy file");
        }
        headerSize = littleEndian(preamble + 8, 2);
        dataOffset = 10 + std::uint64_t{headerSize};
    } else if (major == 2 || major == 3) {
        if (std::fread(preamble + 8, 1, 4, file) != 4) {
            throw ToolError("'" + path + "' is a truncated .npy file");
        }
        headerSize = littleEndian(preamble + 8, 4);
        dataOffset = 12 + std::uint64_t{headerSize};
    } else {
        throw ToolError("'" + path + "' is a .npy file of unknown version " + std::to_string(major));
    }
    // Has to come before the text is allocated. The second test also keeps fileSize - dataOffset
    // below from wrapping around.
    if (headerSize > kMaxHeaderSize || dataOffset > fileSize) {
        throw ToolError("'" + path + "' is a .npy file with a corrupt header");
    }
    std::string text(headerSize, '\0');
    if (std::fread(text.data(), 1, headerSize, file) != headerSize) {
        throw ToolError("'" + path + "' is a truncated .npy file");
    }
    const Header header = HeaderParser(text, path).parse();

    if (header.fortranOrder) {
        throw ToolError("'" + path + "' is stored in Fortran order; save it in C order");
    }
    if (header.shape.size() != 2 && header.shape.size() != 3) {
        throw ToolError("'" + path + "' holds a " + std::to_string(header.shape.size()) +
                        "-dimensional array; a slice has 2 dimensions, a stack of slices 3");
    }
    const bool stacked = header.shape.size() == 3;
    const std::uint64_t count = stacked ? header.shape[0] : 1;
    const std::uint64_t rows = header.shape[header.shape.size() - 2];
    const std::uint64_t columns = header.shape[header.shape.size() - 1];
    if (count == 0 || rows == 0 || columns == 0) {
        throw ToolError("'" + path + "' holds an empty array");
    }
    // Checked against the file before anything is allocated: a corrupt shape cannot
    // claim more memory than the file holds data for.
    const std::uint64_t available = (fileSize - dataOffset) / static_cast<std::uint64_t>(header.itemSize);
    // Dividing avoids overflow, and the order matters: rows * columns is formed only once it is
    // known not to exceed available. With 100 elements and shape (3, 5, 8), 8 fits in 100 and 5 in
    // 100 / 8 = 12, but 3 exceeds 100 / 40 = 2, so the file is refused. Extra data after the array
    // is accepted.
    if (columns > available || rows > available / columns || count > available / (rows * columns)) {
        throw ToolError("'" + path + "' is a truncated .npy file: its shape needs more data than it holds");
    }
    Layout layout;
    layout.bigEndian = header.byteOrder == '>';
    layout.itemSize = header.itemSize;
    layout.shape = header.shape;
    layout.dataOffset = dataOffset;
    return layout;
}

ImageStack NpyFile::read(const std::string& path)
{
    const InputFile file(path);
    const Layout layout = NpyFile::layout(file.get(), file.size(), path);
    const bool stacked = layout.shape.size() == 3;
    const std::uint64_t count = stacked ? layout.shape[0] : 1;
    const std::uint64_t rows = layout.shape[layout.shape.size() - 2];
    const std::uint64_t columns = layout.shape[layout.shape.size() - 1];

    // Starts without slices; each one is appended only after its bytes have been read in full. The
    // one raw buffer is reused for all of them.
    ImageStack image(columns, rows, 0, stacked);
    const std::size_t sliceBytes =
        static_cast<std::size_t>(rows * columns) * static_cast<std::size_t>(layout.itemSize);
    std::vector<unsigned char> buffer(sliceBytes);
    for (std::uint64_t s = 0; s < count; ++s) {
        if (std::fread(buffer.data(), 1, sliceBytes, file.get()) != sliceBytes) {
            throw ToolError("cannot read '" + path + "'");
        }
        float* slice = image.appendSlice();
        for (std::size_t i = 0; i < rows * columns; ++i) {
            slice[i] = element(buffer.data(), i, layout);
        }
    }
    return image;
}

// The stacked flag decides, not the count: a stack of one slice keeps its leading 1 and reads back
// as a stack.
std::string NpyFile::header(const ImageStack& image)
{
    std::vector<std::uint64_t> shape;
    if (image.stacked()) {
        shape.push_back(image.count());
    }
    shape.push_back(image.rows());
    shape.push_back(image.columns());
    return header(shape);
}

std::string NpyFile::header(const std::vector<std::uint64_t>& shape)
{
    std::string text = "(";
    for (std::size_t d = 0; d < shape.size(); ++d) {
        text += (d == 0 ? "" : ", ") + std::to_string(shape[d]);
    }
    // Python needs the trailing comma to tell a one-element tuple from a number in parentheses.
    text += shape.size() == 1 ? ",)" : ")";
    std::string dictionary = "{'descr': '<f4', 'fortran_order': False, 'shape': " + text + ", }";
    // Magic, version and the 2-byte length take 10 bytes; the whole header, ending in a
    // newline, is padded with spaces to a multiple of 64 bytes.
    const std::size_t unpadded = 10 + dictionary.size() + 1;
    // The outer modulo turns a padding of 64 into 0 when the size already fits. For shape (512,
    // 512) the dictionary has 63 characters, unpadded is 74, and 54 spaces bring the whole header
    // to 128 bytes.
    dictionary.append((64 - unpadded % 64) % 64, ' ');
    dictionary.push_back('\n');
    std::string bytes(kMagic, kMagicSize);
    // Version 1.0, which goes with a two-byte length, low byte first. The length counts the
    // padding and the newline but not the ten bytes before the dictionary.
    bytes.push_back('\x01');
    bytes.push_back('\x00');
    bytes.push_back(static_cast<char>(dictionary.size() & 0xff));
    bytes.push_back(static_cast<char>(dictionary.size() >> 8));
    return bytes + dictionary;
}

// The pixels go out as one block, so they must lie in the order the header states: slice after
// slice, row after row.
void NpyFile::write(AtomicFile& file, const ImageStack& image)
{
    const std::string bytes = header(image);
    file.write(bytes.data(), bytes.size());
    // float32 little-endian is the host's own layout.
    file.write(image.pixels().data(), image.pixels().size() * sizeof(float));
}

} // namespace vantrics::tool
