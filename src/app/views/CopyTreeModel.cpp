// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/CopyTreeModel.h"

#include <QApplication>
#include <QCollator>
#include <QFileIconProvider>
#include <QFont>
#include <QLocale>
#include <QPalette>

#include <algorithm>

#include "app/model/DiskLooks.h"
#include "app/model/QtText.h"
#include "app/platform/FileNames.h"
#include "app/views/CopyLookKeys.h"
#include "core/lang/Lang.h"

namespace vek {

namespace {

// What a look at one folder answers: its entries, or the errno that kept it closed (-1: no answer).
struct Listing {
    std::vector<CopyEntry> entries;
    int error = 0;
};

}  // namespace

// One entry of the tree. A parent owns its children through unique_ptr, so a node keeps its
// address when the vector holding it is moved, and model indexes can carry that address as a raw
// pointer.
struct CopyTreeModel::Node {
    CopyEntry entry;
    std::string path;  // below the copy folder
    QString text;      // the name as shown
    Node* parent = nullptr;
    // The position among the parent's children, set by fill() after sorting; indexOf() relies on
    // it instead of searching.
    int row = 0;
    // Goes from unlisted to asked to listed; a failed look goes back from asked to unlisted. A
    // listed folder is not listed again.
    enum class State { unlisted, asked, listed } state = State::unlisted;
    std::vector<std::unique_ptr<Node>> children;
};

CopyTreeModel::CopyTreeModel(std::shared_ptr<const CopyCatalog> catalog, DiskLooks& looks, QObject* parent)
    : QAbstractItemModel(parent), catalog_(std::move(catalog)), looks_(looks), root_(std::make_unique<Node>()) {
    // The root stands for the copy folder itself, with an empty path. Unless it is marked as a
    // folder, fetchMore() would return at once and the tree would stay empty.
    root_->entry.folder = true;
}

// Defined here because destroying root_ needs the complete Node, which the header only declares.
CopyTreeModel::~CopyTreeModel() = default;

CopyTreeModel::Node* CopyTreeModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

QModelIndex CopyTreeModel::indexOf(const Node* node) const {
    // The root has no index of its own: views know it as the invalid index, which nodeOf() turns
    // back into root_.
    if (!node || node == root_.get()) return {};
    return createIndex(node->row, 0, const_cast<Node*>(node));
}

QModelIndex CopyTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* folder = nodeOf(parent);
    if (column != 0 || row < 0 || static_cast<std::size_t>(row) >= folder->children.size()) return {};
    return createIndex(row, column, folder->children[static_cast<std::size_t>(row)].get());
}

QModelIndex CopyTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    return indexOf(nodeOf(child)->parent);
}

int CopyTreeModel::rowCount(const QModelIndex& parent) const {
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0) return 0;
    return static_cast<int>(nodeOf(parent)->children.size());
}

int CopyTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool CopyTreeModel::hasChildren(const QModelIndex& parent) const {
    const Node* node = nodeOf(parent);
    if (!node->entry.folder) return false;
    // Unknown until listed: the view offers to open every folder, and opening one lists it.
    return node->state != Node::State::listed || !node->children.empty();
}

bool CopyTreeModel::canFetchMore(const QModelIndex& parent) const {
    const Node* node = nodeOf(parent);
    // False while an answer is awaited, so the view does not ask for the same folder twice.
    return node->entry.folder && node->state == Node::State::unlisted;
}

bool CopyTreeModel::listing(const QModelIndex& folder) const { return nodeOf(folder)->state == Node::State::asked; }

void CopyTreeModel::fetchMore(const QModelIndex& parent) {
    Node* node = nodeOf(parent);
    if (!node->entry.folder || node->state != Node::State::unlisted) return;
    // Set before the look is asked, because the answer is dropped unless it finds the folder in
    // this state.
    node->state = Node::State::asked;
    asked_.push_back(node->path);
    const std::string path = node->path;
    // The node is found again by its path when the answer comes: rows may have come and gone meanwhile.
    looks_.ask<Listing>(
        copyLookKey(CopyQuestion::list, *catalog_, path),
        [catalog = catalog_, path] {
            // Runs off the GUI thread, so it touches only its own path and its share of the
            // catalog, which keeps the catalog alive even if the model goes first.
            auto listed = catalog->list(path);
            if (!listed) return Listing{{}, -listed.error()};
            return Listing{std::move(*listed), 0};
        },
        this,
        [this, path](const std::optional<Listing>& answer) {
            // Walks down one name at a time: for "Photos/2024" it finds "Photos" under the root,
            // then "2024" under that, and stops with nothing left. An empty path stays at the
            // root; a name no longer there gives null and ends the walk.
            Node* folder = root_.get();
            std::string_view rest = path;
            while (folder && !rest.empty()) {
                const auto slash = rest.find('/');
                const std::string_view name = rest.substr(0, slash);
                rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
                const auto it = std::find_if(folder->children.begin(), folder->children.end(),
                                             [&](const auto& child) { return child->entry.name == name; });
                folder = it == folder->children.end() ? nullptr : it->get();
            }
            if (!folder || folder->state != Node::State::asked) return;
            if (!answer || answer->error != 0) {
                // Asked again the next time the view opens it.
                folder->state = Node::State::unlisted;
                // A folder in the asked state has its path in asked_, so the find succeeds; left
                // in, the path would be there twice after a retry.
                asked_.erase(std::find(asked_.begin(), asked_.end(), folder->path));
                Q_EMIT unreadable(indexOf(folder), answer ? answer->error : 0);
                return;
            }
            // The answer is const, so fill() gets its own copy of the entries and may move from
            // them.
            fill(folder, answer->entries);
        });
}

void CopyTreeModel::fill(Node* node, std::vector<CopyEntry> entries) {
    // As a file manager in the language of the window sorts: "Ảnh 2" before "Ảnh 10".
    QCollator collator{QLocale(qs(Lang::shared().locale()))};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<std::unique_ptr<Node>> children;
    children.reserve(entries.size());
    for (CopyEntry& entry : entries) {
        auto child = std::make_unique<Node>();
        child->text = pathForDisplay(entry.name);
        // The name is read here and for the text above before the entry is moved into the child.
        // Top-level paths get no leading slash, which the walk in fetchMore() would take for an
        // empty name.
        child->path = node->path.empty() ? entry.name : node->path + '/' + entry.name;
        child->entry = std::move(entry);
        child->parent = node;
        children.push_back(std::move(child));
    }
    std::sort(children.begin(), children.end(), [&](const auto& a, const auto& b) {
        if (a->entry.folder != b->entry.folder) return a->entry.folder;
        const int order = collator.compare(a->text, b->text);
        // Names the collator holds equal, such as "A.txt" and "a.txt" with case ignored, are
        // ordered by their bytes, so the order does not depend on how the entries came.
        return order != 0 ? order < 0 : a->entry.name < b->entry.name;
    });
    for (std::size_t i = 0; i < children.size(); ++i) children[i]->row = static_cast<int>(i);

    const QModelIndex parent = indexOf(node);
    // Set before the rows are announced, so a view that asks during the insertion already sees the
    // folder as listed.
    node->state = Node::State::listed;
    // An empty folder inserts nothing, as its last row would be -1, but listed() is still emitted.
    // Three entries are announced as rows 0 to 2.
    if (!children.empty()) {
        beginInsertRows(parent, 0, static_cast<int>(children.size()) - 1);
        node->children = std::move(children);
        endInsertRows();
    }
    Q_EMIT listed(parent);
}

QVariant CopyTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Node* node = nodeOf(index);
    switch (role) {
        case Qt::DisplayRole: return node->text;
        case Qt::DecorationRole: {
            static const QFileIconProvider icons;
            return icons.icon(node->entry.folder ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
        }
        case Qt::FontRole:
            if (node->entry.onlyInVersions) {
                QFont font;
                font.setItalic(true);
                return font;
            }
            return {};
        case Qt::ForegroundRole:
            if (node->entry.onlyInVersions) return QApplication::palette().color(QPalette::PlaceholderText);
            return {};
        case Qt::ToolTipRole:
            if (node->entry.onlyInVersions) return qL("Chỉ còn trong phiên bản cũ");
            return {};
        // Bytes rather than a QString, so a name that is not UTF-8 comes through unchanged.
        case PathRole: return QByteArray::fromStdString(node->path);
        case FolderRole: return node->entry.folder;
        case OnlyInVersionsRole: return node->entry.onlyInVersions;
        default: return {};
    }
}

}  // namespace vek
