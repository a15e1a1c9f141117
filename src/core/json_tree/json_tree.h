#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gridlark {

class ByteSink;
struct JsonTreeBuildOptions;

// A growable array of plain values in one malloc'ed block. Growing a large block is a realloc,
// which the C library turns into a remapping of pages instead of a copy.
template <class T>
class PodArray {
public:
    PodArray() = default;
    PodArray(const PodArray&) = delete;
    PodArray& operator=(const PodArray&) = delete;
    PodArray(PodArray&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
        o.data_ = nullptr;
        o.size_ = o.capacity_ = 0;
    }
    PodArray& operator=(PodArray&& o) noexcept {
        if (this != &o) {
            std::free(data_);
            data_ = o.data_;
            size_ = o.size_;
            capacity_ = o.capacity_;
            o.data_ = nullptr;
            o.size_ = o.capacity_ = 0;
        }
        return *this;
    }
    ~PodArray() { std::free(data_); }

    void push_back(const T& v) {
        if (size_ == capacity_) grow(size_ + 1);
        data_[size_++] = v;
    }
    void reserve(std::size_t n) {
        if (n <= capacity_) return;
        T* p = static_cast<T*>(std::realloc(data_, n * sizeof(T)));
        if (!p) throw std::bad_alloc();
        data_ = p;
        capacity_ = n;
    }
    // Gives the unused room back (the block shrinks to its size).
    void shrink() {
        if (capacity_ > size_ && size_ > 0) {
            if (T* p = static_cast<T*>(std::realloc(data_, size_ * sizeof(T)))) {
                data_ = p;
                capacity_ = size_;
            }
        }
    }
    void copyFrom(const PodArray& o, std::size_t count) {
        size_ = 0;
        reserve(count);
        if (count) std::memcpy(data_, o.data_, count * sizeof(T));
        size_ = count;
    }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t bytes() const { return capacity_ * sizeof(T); }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    void grow(std::size_t need) {
        std::size_t cap = capacity_ < 1024 ? 1024 : capacity_ + capacity_ / 2;
        if (cap < need) cap = need;
        T* p = static_cast<T*>(std::realloc(data_, cap * sizeof(T)));
        if (!p) throw std::bad_alloc();
        data_ = p;
        capacity_ = cap;
    }
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

enum class JsonNodeKind : std::uint8_t { object = 1, array, string, integer, floating, boolean, null };

// Edited values by node: the new texts.
using JsonEdits = std::unordered_map<std::uint32_t, std::string>;

// How writeJson writes a node.
enum class JsonWriteForm : std::uint8_t {
    // The whole document for kNone or node 0 (a scalar document: its text alone); any other node
    // inside a container like its parent's: a member as {"key":value}, an element as [value].
    standard,
    // The node's value alone (an object, an array or a scalar), as a cell holds it.
    value,
    // The children of every root in one container: an object when the first root's first
    // child is a member, else an array. When the roots are not all of one kind, an array of
    // the roots (members of different containers are never mixed into another's kind).
    rootChildren,
};
struct JsonWriteOptions {
    JsonWriteForm form = JsonWriteForm::standard;
    // Set: the writing stops (writeJson returns false).
    const std::atomic<bool>* cancel = nullptr;
    // Called every 65,536 values and at the end with the values written; false stops the writing.
    std::function<bool(std::uint64_t values)> progress;
    char decimal = '.';  // the separator edited numbers use
    // The edits to write (a snapshot taken on the thread that edits); null: the tree's own.
    std::shared_ptr<const JsonEdits> edits;
};

// A JSON document as a light index over its UTF-8 bytes, for the tree viewer: one node per
// object, array and scalar, in document order. A node costs about five bytes (kind and flags, where its
// key or value starts); a container twelve more (where its subtree ends, its parent, its number
// of children). Keys and values are read from the bytes when they are shown, searched or written;
// nothing is copied per node. The bytes are kept alive by `owner` (a memory map or a buffer).
//
// Node numbers are positions in document order: the subtree of node i is [i, subtreeEnd(i)), so
// a node built while the document was still being read keeps its number in the finished index.
class JsonTree {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    JsonTree() = default;
    JsonTree(const JsonTree&) = delete;
    JsonTree& operator=(const JsonTree&) = delete;

    std::uint32_t nodeCount() const { return static_cast<std::uint32_t>(kinds_.size()); }
    bool empty() const { return kinds_.empty(); }
    // The bytes the index points into.
    std::string_view bytes() const { return bytes_; }

    JsonNodeKind kind(std::uint32_t node) const { return static_cast<JsonNodeKind>(kinds_[node] & kKindMask); }
    bool isContainer(std::uint32_t node) const {
        const auto k = kind(node);
        return k == JsonNodeKind::object || k == JsonNodeKind::array;
    }
    // A member of an object (it has a key).
    bool isMember(std::uint32_t node) const { return (kinds_[node] & kMember) != 0; }
    // The member name, decoded (empty for elements and roots).
    std::string key(std::uint32_t node) const;
    // The value's text: strings decoded, numbers as written, "true"/"false"/"null"; an edited
    // value's new text. Empty for containers. At most about `limit` bytes (whole characters)
    // when `limit` is not 0; `cut` tells whether the text was shortened.
    std::string valueText(std::uint32_t node, std::size_t limit = 0, bool* cut = nullptr) const;
    // The node's value as written in the document (a string with its quotes).
    std::string_view rawValue(std::uint32_t node) const;
    // Where the node starts in bytes() (its key for a member).
    std::uint64_t offsetOf(std::uint32_t node) const { return offset(node); }

    std::uint32_t subtreeEnd(std::uint32_t node) const;
    std::uint32_t parent(std::uint32_t node) const;
    std::uint32_t nextSibling(std::uint32_t node) const;
    // Direct children of a container (0 for scalars).
    std::uint32_t childCount(std::uint32_t node) const;
    // Scalars in the subtree (the node itself when it is one).
    std::uint64_t valueCount(std::uint32_t node) const;
    // Visits the direct children in order with their position (stop by returning false).
    // fn(child, position) -> bool.
    template <class Fn>
    void forEachChild(std::uint32_t node, Fn&& fn) const {
        if (!isContainer(node)) return;
        const std::uint32_t end = containers_[rank(node)].end;
        std::uint32_t position = 0;
        for (std::uint32_t i = node + 1; i < end; ++position) {
            if (!fn(i, position)) return;
            i = isContainer(i) ? containers_[rank(i)].end : i + 1;
        }
    }
    std::uint32_t positionInParent(std::uint32_t node) const;
    // The node's path: member names joined by ".", array positions in brackets ("a[3].b");
    // empty for the root.
    std::string path(std::uint32_t node) const;
    // The node a path names (kNone when none does).
    std::uint32_t nodeAt(std::string_view path) const;
    // Roots: node 0 and the nodes following it as siblings.
    std::uint32_t rootCount() const;

    // True while the container's children are still being read (an index of a document whose
    // reading goes on).
    bool isContinuing(std::uint32_t node) const;
    // The whole document was read and no error stopped it.
    bool complete() const { return complete_; }
    // The parse error ("Invalid JSON at byte N: …"; empty when none). The nodes before the
    // fault are kept.
    const std::string& error() const { return error_; }
    std::uint64_t errorOffset() const { return errorOffset_; }
    // Memory held by the index (not counting the document's bytes).
    std::size_t indexBytes() const;

    // Edits. A scalar takes a new text; containers are never edited. The text is checked by the
    // node's kind: numbers (with `decimal` as the decimal separator), booleans ("true"/"false"
    // in any case, or a number: 0 is false), null ("null") and strings (anything). On a refusal
    // the message is returned and nothing changes; empty means stored.
    // Edits are kept copy-on-write, so that a snapshot (editsSnapshot) read on another thread
    // never changes.
    std::string setValueText(std::uint32_t node, const std::string& text, char decimal = '.');
    bool edited(std::uint32_t node) const { return edits_ && edits_->count(node) != 0; }
    bool hasEdits() const { return edits_ && !edits_->empty(); }
    std::shared_ptr<const JsonEdits> editsSnapshot() const { return edits_; }

    // The JSON of a node, compact, UTF-8, in the form the options name (`node` kNone: the whole
    // document). Strings and numbers are written as they stand in the document (escapes kept,
    // numbers never rounded); edited values by their kind, and as a string when the new text is
    // no longer valid for it. Returns false when stopped or when there is nothing to write.
    bool writeJson(ByteSink& out, std::uint32_t node, const JsonWriteOptions& options = {}) const;
    std::string toJson(std::uint32_t node, char decimal = '.', JsonWriteForm form = JsonWriteForm::standard) const;

    // The first scalar from `from` in document order whose text, lower-cased (and with
    // Vietnamese accents folded when `foldAccents`), contains `needle` (given as typed): first
    // within the subtree of `from`, then from the top. Keys and containers never match.
    // kNone when nothing matches or `cancel` was set. Searches on every core.
    std::uint32_t find(std::string_view needle, std::uint32_t from, bool foldAccents,
                       const std::atomic<bool>* cancel = nullptr) const;

private:
    friend class JsonTreeBuilder;
    friend std::shared_ptr<JsonTree> buildJsonTree(std::shared_ptr<const void>, std::string_view,
                                                   const JsonTreeBuildOptions&);
    static constexpr std::uint8_t kKindMask = 0x07;
    static constexpr std::uint8_t kMember = 0x08;
    static constexpr std::uint8_t kKeyEscaped = 0x10;  // decoding needed to show the key
    static constexpr std::uint8_t kKeyRewrite = 0x20;  // key must be re-encoded to be written
    static constexpr std::uint8_t kValueEscaped = 0x40;
    static constexpr std::uint8_t kValueRewrite = 0x80;

    struct Container {
        std::uint32_t end;     // first node after the subtree
        std::uint32_t parent;  // container record of the parent, kNone for a root
        std::uint32_t childCount;
    };

    std::uint64_t offset(std::uint32_t node) const {
        std::uint64_t high = 0;
        while (high < wraps_.size() && wraps_[high] <= node) ++high;
        return high << 32 | offsetLow_[node];
    }
    // Containers before the node (a container's record number). Containers are numbered in
    // document order, so a bit a node and a count every 64 nodes find any record at once.
    std::uint32_t rank(std::uint32_t node) const {
        if (node >= nodeCount()) return static_cast<std::uint32_t>(containers_.size());
        const std::uint64_t below = containerBits_[node >> 6] & ((std::uint64_t{1} << (node & 63)) - 1);
        return ranks_[node >> 6] + static_cast<std::uint32_t>(__builtin_popcountll(below));
    }
    void buildRanks();
    std::size_t valueStart(std::uint32_t node) const;
    std::uint32_t containerOf(std::uint32_t node) const { return rank(node); }  // of a container node
    std::uint32_t containerBefore(std::uint32_t node) const {                   // last record before the node
        const std::uint32_t r = rank(node);
        return r == 0 ? kNone : r - 1;
    }
    std::uint32_t containerNode(std::uint32_t record) const;
    std::uint32_t parentContainer(std::uint32_t node) const;
    std::string valueTextOf(const JsonEdits* edits, std::uint32_t node, std::size_t limit, bool* cut) const;
    bool matches(std::uint32_t node, std::string_view needle, bool foldAccents, std::string& scratch,
                 std::string& folded) const;

    std::shared_ptr<const void> owner_;
    std::string_view bytes_;
    PodArray<std::uint8_t> kinds_;
    PodArray<std::uint32_t> offsetLow_;
    std::vector<std::uint32_t> wraps_;  // first node of each further 4 GiB of the document
    PodArray<Container> containers_;
    PodArray<std::uint64_t> containerBits_;
    PodArray<std::uint32_t> ranks_;
    std::vector<std::uint32_t> open_;  // container records still being read
    std::shared_ptr<const JsonEdits> edits_;
    bool complete_ = false;
    std::string error_;
    std::uint64_t errorOffset_ = 0;
};

// Builds a JsonTree from UTF-8 bytes (a byte-order mark is skipped). `progress(nodes, offset)` is
// called every 2,000 nodes with the bytes read so far; returning false stops the build (the index
// then holds what was read).
// `preview` is called with a copy of the index so far after `firstPreview` nodes and then every
// `previewEvery` nodes while at most `previewLimit` nodes are read, for showing a document
// before it is read to its end. Malformed text ends the build with error() set; nesting deeper
// than 1000 levels too.
struct JsonTreeBuildOptions {
    std::function<bool(std::uint64_t nodes, std::uint64_t offset)> progress;
    std::function<void(std::shared_ptr<JsonTree> preview)> preview;
    // Several documents one after the other, each a root: document i ends before byte
    // rootEnds[i] (it holds exactly one value). Empty: the bytes are one document.
    std::vector<std::uint64_t> rootEnds;
    std::uint32_t firstPreview = 10000;
    std::uint32_t previewEvery = 80000;
    std::uint32_t previewLimit = 200000;
};
std::shared_ptr<JsonTree> buildJsonTree(std::shared_ptr<const void> owner, std::string_view bytes,
                                        const JsonTreeBuildOptions& options = {});
std::shared_ptr<JsonTree> buildJsonTree(std::string text);

// One JSON cell of a grid row: its grid column and its text (an object or an array).
struct JsonCell {
    std::int64_t column = 0;
    std::string text;
};
// The JSON cells of a grid row as one tree: each cell's object or array is a root, in the order
// of the cells, and `columns` names each root's grid column. A view shows the roots' members
// and elements as its top rows (JsonTreeRows with hidden roots). A cell that is not one whole
// JSON object or array is left out and named in `error`.
struct JsonCellTree {
    std::shared_ptr<JsonTree> tree;
    std::vector<std::int64_t> columns;  // per root
    std::string error;
    // The grid column of a node's root (-1 for none).
    std::int64_t columnOf(std::uint32_t node) const;
    // The root of the cell in grid column `column` (JsonTree::kNone when none).
    std::uint32_t rootOf(std::int64_t column) const;
};
// The path of a JSON table's row in its document, for the pane's node paths: a table path
// ending in "[]" (the rows are an array's elements) names the row's element instead
// ("data[]", element 4 → "data[4]"); any other path stays as it is.
std::string jsonRowKeyPath(const std::string& keyPath, std::int64_t element);

// `progress(nodes)` is called every 2,000 nodes; returning false stops the build (the result is
// then incomplete and of no use).
JsonCellTree buildJsonCellTree(const std::vector<JsonCell>& cells,
                               const std::function<bool(std::uint64_t nodes)>& progress = {});

// The piece of a node's line in the tree, painted left to right in its colour.
enum class JsonTreeColor : std::uint8_t {
    key = 0,
    number = 1,
    date = 2,
    boolean = 3,
    null = 4,
    text = 5,
    decoration = 6
};
struct JsonTreePiece {
    std::string text;
    JsonTreeColor color;
    bool bold = false;
};
// The pieces of a node's line: key, " : ", value, decorations ("{n} ", "[n] ", "[count = n] ",
// "{ } " with "..." before the closing bracket while the container is still read).
// `position` is the node's place among its siblings. Values are cut to `limit` bytes.
std::vector<JsonTreePiece> jsonTreePieces(const JsonTree& tree, std::uint32_t node, std::uint32_t position,
                                          std::size_t limit = 2000);
// The node's text for hints and editing: an array element container's position, a scalar's
// text (NUL shown as space), otherwise its key; "(empty)" when that is empty.
std::string jsonTreeNodeText(const JsonTree& tree, std::uint32_t node, std::uint32_t position);

// The rows a tree view shows: the roots, and the children of every expanded container, in
// display order. Expanding inserts the children's rows (a container of a million children
// is a few milliseconds), collapsing removes the subtree's rows.
class JsonTreeRows {
public:
    struct Row {
        std::uint32_t node;
        std::uint32_t position;  // among its siblings
        std::uint32_t depth;
    };
    // Large blocks of rows come from whole pages made at once: a page fault for each page of a
    // million fresh rows would cost more than filling them.
    template <class T>
    struct PageAllocator {
        using value_type = T;
        PageAllocator() = default;
        template <class U>
        PageAllocator(const PageAllocator<U>&) {}
        T* allocate(std::size_t n);
        void deallocate(T* p, std::size_t n) noexcept;
        bool operator==(const PageAllocator&) const { return true; }
    };
    using RowVector = std::vector<Row, PageAllocator<Row>>;

    // `hideRoots`: the roots are not shown; their children are the top rows (a cell tree).
    void reset(std::shared_ptr<const JsonTree> tree, bool hideRoots = false);
    bool hidesRoots() const { return hideRoots_; }
    // Takes a newer index of the same document (more of it read): the expanded containers
    // stay expanded and show their children read since.
    void replaceTree(std::shared_ptr<const JsonTree> tree);
    const JsonTree* tree() const { return tree_.get(); }
    const std::shared_ptr<const JsonTree>& treeRef() const { return tree_; }

    std::size_t size() const { return rows_.size(); }
    const Row& operator[](std::size_t row) const { return rows_[row]; }
    bool canExpand(std::size_t row) const;
    bool isExpanded(std::size_t row) const { return row + 1 < rows_.size() && rows_[row + 1].depth > rows_[row].depth; }
    // Returns the number of rows added or removed.
    std::size_t expand(std::size_t row);
    std::size_t collapse(std::size_t row);
    // Every container below the row expanded.
    void expandAll(std::size_t row);
    // The row with its following siblings expanded, then below them containers down to `levels`
    // levels, at most `maxPerLevel` per level (0: all).
    void expandLevels(std::size_t row, int levels, std::size_t maxPerLevel);
    void collapseAll();
    // The row of a node, expanding its ancestors as needed.
    std::size_t reveal(std::uint32_t node);
    // The row showing a node, or npos when it is not shown.
    std::size_t rowOf(std::uint32_t node) const;
    std::size_t parentRow(std::size_t row) const;

private:
    std::shared_ptr<const JsonTree> tree_;
    RowVector rows_;
    bool hideRoots_ = false;
};

}  // namespace gridlark
