// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractItemModel>

#include <memory>
#include <string>
#include <vector>

#include "core/restore/CopyCatalog.h"

namespace vek {

class DiskLooks;

// The copy folder as a tree, with what only older versions still hold: each folder is listed when
// the view first opens it, on a look of its own off the GUI thread, and shown as a file manager
// sorts (folders first, then names in the language's order with numbers by value). A listing the
// drive does not answer in time leaves the folder empty and says so through `silent`.
class CopyTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Role {
        PathRole = Qt::UserRole,  // QByteArray: the path below the copy folder
        FolderRole,
        OnlyInVersionsRole,
    };

    // `looks` must outlive this object.
    CopyTreeModel(std::shared_ptr<const CopyCatalog> catalog, DiskLooks& looks, QObject* parent = nullptr);
    ~CopyTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Whether the folder's listing has been asked for and not yet come.
    bool listing(const QModelIndex& folder) const;

    // The folders asked for so far, in order ("" for the copy folder itself).
    const std::vector<std::string>& asked() const { return asked_; }

Q_SIGNALS:
    // A folder's entries have come.
    void listed(const QModelIndex& folder);
    // A folder's listing did not answer in time, or could not be read (errno; 0 for no answer).
    void unreadable(const QModelIndex& folder, int error);

private:
    struct Node;
    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* node) const;
    void fill(Node* node, std::vector<CopyEntry> entries);

    std::shared_ptr<const CopyCatalog> catalog_;
    DiskLooks& looks_;
    std::unique_ptr<Node> root_;
    std::vector<std::string> asked_;
};

}  // namespace vek
