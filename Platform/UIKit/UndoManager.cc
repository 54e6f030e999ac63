/*
 * Keeps a stack of groups to undo and one to redo, and routes a registered action by state: to the
 * group being collected while an undo or redo runs, else to the open group, else to a new group on
 * the undo stack. Undo and redo mirror each other: each pops a group, runs it, and pushes what its
 * actions registered meanwhile on the other stack. A group that ends up empty is dropped.
 */
#include "Platform/UIKit/UndoManager.h"

namespace ui {

void UndoManager::registerUndo(Action action) {
  if (!action || disabled_ > 0) return;
  if (undoing_ || redoing_) {
    collecting_.back().actions.push_back(std::move(action));
    return;
  }
  if (level_ > 0) {
    open_.actions.push_back(std::move(action));
    return;
  }
  redo_.clear();
  undo_.push_back(Group{{std::move(action)}, {}});
  // With a limit of 3, a fourth group pushes out the oldest, which is at the front.
  if (levels_ > 0 && int(undo_.size()) > levels_) undo_.erase(undo_.begin());
}

void UndoManager::registerUndoJoiningLast(Action action) {
  if (!action || disabled_ > 0) return;
  if (undoing_ || redoing_ || level_ > 0 || undo_.empty()) {
    registerUndo(std::move(action));
    return;
  }
  redo_.clear();
  undo_.back().actions.push_back(std::move(action));
}

void UndoManager::beginUndoGrouping() {
  // Only the outermost begin starts a fresh group; nested ones add to that same group.
  if (level_++ == 0) open_ = Group();
}

void UndoManager::endUndoGrouping() {
  if (level_ == 0) return;
  if (--level_ > 0) return;
  // Returning here leaves the redo stack as it was, since nothing changed.
  if (open_.actions.empty()) return;
  redo_.clear();
  undo_.push_back(std::move(open_));
  open_ = Group();
  if (levels_ > 0 && int(undo_.size()) > levels_) undo_.erase(undo_.begin());
}

void UndoManager::setActionName(std::string name) {
  if (level_ > 0) open_.name = std::move(name);
  else if (!undo_.empty()) undo_.back().name = std::move(name);
}

const std::string& UndoManager::undoActionName() const {
  static const std::string none;
  return undo_.empty() ? none : undo_.back().name;
}

const std::string& UndoManager::redoActionName() const {
  static const std::string none;
  return redo_.empty() ? none : redo_.back().name;
}

void UndoManager::undo() {
  if (level_ > 0) endUndoGrouping();
  if (undo_.empty()) return;
  Group group = std::move(undo_.back());
  undo_.pop_back();
  undoing_ = true;
  collecting_.push_back(Group{{}, group.name});
  // Actions registered as A, B run as B, A. Their inverses are collected in that order, so redo,
  // which also runs backwards, restores A before B.
  for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it) (*it)();
  Group redo = std::move(collecting_.back());
  collecting_.pop_back();
  undoing_ = false;
  if (!redo.actions.empty()) redo_.push_back(std::move(redo));
}

void UndoManager::redo() {
  if (redo_.empty()) return;
  Group group = std::move(redo_.back());
  redo_.pop_back();
  redoing_ = true;
  collecting_.push_back(Group{{}, group.name});
  for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it) (*it)();
  Group undo = std::move(collecting_.back());
  collecting_.pop_back();
  redoing_ = false;
  if (!undo.actions.empty()) undo_.push_back(std::move(undo));
}

void UndoManager::removeAllActions() {
  undo_.clear();
  redo_.clear();
  open_ = Group();
  level_ = 0;
}

}  // namespace ui
