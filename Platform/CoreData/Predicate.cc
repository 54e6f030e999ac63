/*
 * Builds condition trees and applies them in two ways: evaluate tests an object in memory, and
 * storeFilter turns the same tree into an SQL condition with ? bindings, so that fewer rows are
 * read. Both must give the same answer, so a change to one side needs its match in the other.
 * Where SQL cannot be relied on to agree, appendSql lets more rows through and clears the filter's
 * exact flag, which says that evaluate still has to decide. The factories fill the tree in, and
 * the later walks only read it.
 */
#include "Platform/CoreData/Predicate.h"

#include "Platform/CoreData/KeyPath.h"
#include "Platform/CoreData/TextMatching.h"
#include "Platform/CoreData/ValueComparison.h"
#include "Platform/Foundation/Error.h"

namespace cd {

namespace {

// Quotes a name as an SQL identifier, doubling any quote inside it: a"b becomes "a""b". Without
// this, a name that is an SQL keyword or holds a quote would break the statement.
std::string quotedColumn(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

const char* operatorText(Predicate::Operator op) {
  switch (op) {
    case Predicate::Operator::EqualTo: return "==";
    case Predicate::Operator::NotEqualTo: return "!=";
    case Predicate::Operator::LessThan: return "<";
    case Predicate::Operator::LessThanOrEqualTo: return "<=";
    case Predicate::Operator::GreaterThan: return ">";
    case Predicate::Operator::GreaterThanOrEqualTo: return ">=";
    case Predicate::Operator::Contains: return "CONTAINS";
  }
  return "?";
}

// Whether SQLite compares a value of this kind with the column as memory does.
bool sqlMatchesMemory(AttributeType type, const ns::Value& v, Predicate::Operator op) {
  // A value whose kind differs from the column's is left to memory, because SQLite has comparison
  // rules of its own for mixed types.
  switch (type) {
    case AttributeType::String: return v.isString();
    case AttributeType::Integer32: return v.isNumber();
    case AttributeType::Date: return v.isDate();
    // Bytes go to SQL for equality only; ordering them is left to memory.
    case AttributeType::Binary:
      return v.isData() && (op == Predicate::Operator::EqualTo || op == Predicate::Operator::NotEqualTo);
    case AttributeType::Transformable: return false;
  }
  return false;
}

// Conditions never yield NULL, so NOT and OR combine them as memory does.
std::string sqlComparison(const std::string& column, Predicate::Operator op) {
  switch (op) {
    // IS and IS NOT treat NULL as an ordinary value, so a nil column counts as different from the
    // bound value. With = and <> the result would be NULL and a "!=" would lose that row.
    case Predicate::Operator::EqualTo: return column + " IS ?";
    case Predicate::Operator::NotEqualTo: return column + " IS NOT ?";
    // NULL for a nil column: a WHERE clause drops the row as it drops a
    // false one, and NOT turns it into false first (see appendSql).
    case Predicate::Operator::LessThan: return column + " < ?";
    case Predicate::Operator::LessThanOrEqualTo: return column + " <= ?";
    case Predicate::Operator::GreaterThan: return column + " > ?";
    case Predicate::Operator::GreaterThanOrEqualTo: return column + " >= ?";
    case Predicate::Operator::Contains: return "0";
  }
  return "0";
}

// True for the four operators that need an order between the two sides.
bool isOrdering(Predicate::Operator op) {
  return op != Predicate::Operator::EqualTo && op != Predicate::Operator::NotEqualTo &&
         op != Predicate::Operator::Contains;
}

}  // namespace

PredicatePtr Predicate::compare(std::string keyPath, Operator op, ns::Value value, unsigned options) {
  std::shared_ptr<Predicate> p(new Predicate());
  p->kind_ = Kind::Comparison;
  p->op_ = op;
  p->options_ = options;
  p->keyPath_ = std::move(keyPath);
  p->value_ = std::move(value);
  // Folded once here rather than for every object the predicate meets.
  if (op == Operator::Contains && p->value_.isString()) {
    // value_ keeps the text as given, for predicateFormat; foldedText_ is what both the memory
    // test and the SQL function search for.
    p->foldedText_ = foldForMatching(*p->value_.asString(), options & CaseInsensitive, options & DiacriticInsensitive);
  }
  return p;
}

PredicatePtr Predicate::compare(std::string keyPath, Operator op, std::shared_ptr<ManagedObject> object) {
  // Objects have no order and contain no text, so the other operators are refused here, before a
  // predicate exists.
  if (op != Operator::EqualTo && op != Operator::NotEqualTo) {
    throw ns::Exception(ns::kInvalidArgumentException, "objects compare with == and != only");
  }
  std::shared_ptr<Predicate> p(new Predicate());
  p->kind_ = Kind::Comparison;
  p->op_ = op;
  p->keyPath_ = std::move(keyPath);
  // Sharing ownership keeps the object alive as long as the predicate. The comparison is by
  // address, and that address cannot pass to another object meanwhile.
  p->object_ = std::move(object);
  p->comparesObject_ = true;
  return p;
}

// Compares the tested object itself, not something reached by a key path.
PredicatePtr Predicate::self(Operator op, std::shared_ptr<ManagedObject> object) {
  if (op != Operator::EqualTo && op != Operator::NotEqualTo) {
    throw ns::Exception(ns::kInvalidArgumentException, "self compares with == and != only");
  }
  std::shared_ptr<Predicate> p(new Predicate());
  p->kind_ = Kind::Self;
  p->op_ = op;
  p->object_ = std::move(object);
  p->comparesObject_ = true;
  return p;
}

PredicatePtr Predicate::contains(std::string keyPath, std::string text, unsigned options) {
  // Goes through compare so that the text is folded there.
  return compare(std::move(keyPath), Operator::Contains, ns::Value(std::move(text)), options);
}

PredicatePtr Predicate::andPredicate(std::vector<PredicatePtr> subpredicates) {
  std::shared_ptr<Predicate> p(new Predicate());
  p->kind_ = Kind::And;
  p->subpredicates_ = std::move(subpredicates);
  return p;
}

PredicatePtr Predicate::orPredicate(std::vector<PredicatePtr> subpredicates) {
  std::shared_ptr<Predicate> p(new Predicate());
  p->kind_ = Kind::Or;
  p->subpredicates_ = std::move(subpredicates);
  return p;
}

PredicatePtr Predicate::notPredicate(PredicatePtr subpredicate) {
  std::shared_ptr<Predicate> p(new Predicate());
  p->kind_ = Kind::Not;
  // A Not has exactly one subpredicate; evaluate and predicateFormat read element 0 without
  // checking.
  p->subpredicates_.push_back(std::move(subpredicate));
  return p;
}

PredicatePtr Predicate::value(bool truth) {
  std::shared_ptr<Predicate> p(new Predicate());
  p->kind_ = Kind::Constant;
  p->truth_ = truth;
  return p;
}

// Compares what the key path gave with the predicate's right side. When isObject is set the path
// led to an object and left is not looked at.
bool Predicate::evaluateComparison(const ns::Value& left, const ManagedObject* object, bool isObject) const {
  if (comparesObject_) {
    // Identity by address. Two null pointers are equal, so a null object_ asks whether a
    // relationship is nil.
    bool equal = object == object_.get();
    return op_ == Operator::EqualTo ? equal : !equal;
  }
  bool ci = options_ & CaseInsensitive;
  bool di = options_ & DiacriticInsensitive;
  if (isObject) {
    // An object against a plain value: only "!= nil" / "== nil" make sense.
    bool equalsNil = value_.isNull() && object == nullptr;
    if (op_ == Operator::EqualTo) return equalsNil;
    if (op_ == Operator::NotEqualTo) return !equalsNil;
    return false;
  }
  switch (op_) {
    case Operator::EqualTo:
    case Operator::NotEqualTo: {
      bool equal;
      // Nil equals nil and nothing else, whatever the options say, so nil != "a" is true.
      if (left.isNull() || value_.isNull()) {
        equal = left.isNull() && value_.isNull();
      } else if (left.isString() && value_.isString() && (ci || di)) {
        // orderValues may give no result, which is not equal to 0 and so counts as different.
        equal = orderValues(left, value_, ci, di) == 0;
      } else {
        equal = left == value_;
      }
      return op_ == Operator::EqualTo ? equal : !equal;
    }
    case Operator::Contains: {
      // An empty search text is contained in nothing, unlike with std::string::find, which finds
      // it everywhere. appendSql keeps to the same rule.
      if (!left.isString() || !value_.isString() || value_.asString()->empty()) return false;
      return containsForMatching(*left.asString(), foldedText_, ci, di);
    }
    default: {
      auto order = orderValues(left, value_, ci, di);
      // Values without an order between them make each ordering operator false, so neither "<" nor
      // ">=" holds for them.
      if (!order) return false;
      switch (op_) {
        case Operator::LessThan: return *order < 0;
        case Operator::LessThanOrEqualTo: return *order <= 0;
        case Operator::GreaterThan: return *order > 0;
        case Operator::GreaterThanOrEqualTo: return *order >= 0;
        default: return false;
      }
    }
  }
}

bool Predicate::evaluate(const ManagedObject& object) const {
  switch (kind_) {
    case Kind::Constant: return truth_;
    case Kind::And:
      // Stops at the first false one. With no subpredicates the And is true, and an empty Or below
      // is false; appendSql gives "1" and "0" for these.
      for (const auto& p : subpredicates_) {
        if (!p->evaluate(object)) return false;
      }
      return true;
    case Kind::Or:
      for (const auto& p : subpredicates_) {
        if (p->evaluate(object)) return true;
      }
      return false;
    case Kind::Not: return !subpredicates_[0]->evaluate(object);
    case Kind::Self: {
      bool equal = &object == object_.get();
      return op_ == Operator::EqualTo ? equal : !equal;
    }
    case Kind::Comparison: {
      // A plain attribute is read in place; other key paths are walked.
      if (const ns::Value* value = KeyPath::attributeValue(object, keyPath_)) {
        return evaluateComparison(*value, nullptr, false);
      }
      // The path is resolved against the object's own entity and may end in a value or in an
      // object, as isObject tells.
      KeyPathValue lhs = KeyPath(object.entity(), keyPath_).evaluate(object);
      return evaluateComparison(lhs.value, lhs.object, lhs.isObject);
    }
  }
  return false;
}

// The bindings stand in the order of the ? marks in where, and must be bound in that order.
StoreFilter Predicate::storeFilter(const EntityDescription& entity) const {
  StoreFilter filter;
  appendSql(entity, &filter);
  return filter;
}

// Writes the condition for one node. Nothing in it sets exact to true, so once a part has cleared
// the flag it stays cleared for the And above it.
void Predicate::appendSql(const EntityDescription& entity, StoreFilter* filter) const {
  // Lets every row through and marks the filter as not exact. It does not clear bindings, so it
  // must be called before any are added to this filter.
  auto inMemory = [&] {
    filter->where = "1";
    filter->exact = false;
  };
  switch (kind_) {
    case Kind::Constant:
      filter->where = truth_ ? "1" : "0";
      return;
    case Kind::Self: {
      bool equal = op_ == Operator::EqualTo;
      // A null object, one with a temporary ID and one of another entity all match no row, so "=="
      // becomes "0" and "!=" becomes "1". The null test must come first, as the others read the
      // object.
      if (!object_ || object_->objectID().isTemporaryID() || &object_->entity() != &entity) {
        // No stored row is a new object; rows whose object changed in memory are checked there.
        filter->where = equal ? "0" : "1";
        return;
      }
      filter->where = equal ? "_pk = ?" : "_pk <> ?";
      filter->bindings.push_back(ns::Value(object_->objectID().primaryKey()));
      return;
    }
    case Kind::Comparison: {
      KeyPath path(entity, keyPath_);
      if (comparesObject_) {
        // Only a path of one to-one relationship has a column to compare; longer or to-many paths
        // are walked in memory.
        if (!path.isSingleToOne()) return inMemory();
        std::string column = quotedColumn(entity.relationships()[path.firstIndex()].name);
        bool equal = op_ == Operator::EqualTo;
        if (!object_) {
          filter->where = column + (equal ? " IS NULL" : " IS NOT NULL");
        } else if (object_->objectID().isTemporaryID()) {
          // No row can refer to an object that has no permanent key yet.
          filter->where = equal ? "0" : "1";
        } else {
          // IS NOT also keeps rows whose relationship is nil, as the address test in memory does.
          filter->where = column + (equal ? " IS ?" : " IS NOT ?");
          filter->bindings.push_back(ns::Value(object_->objectID().primaryKey()));
        }
        return;
      }
      // A relationship compared with a plain nil value. It must be caught before the attribute
      // test below, which would send it to memory.
      if (path.isSingleToOne() && value_.isNull() && !isOrdering(op_) && op_ != Operator::Contains) {
        std::string column = quotedColumn(entity.relationships()[path.firstIndex()].name);
        filter->where = column + (op_ == Operator::EqualTo ? " IS NULL" : " IS NOT NULL");
        return;
      }
      if (!path.isSingleAttribute()) return inMemory();
      const AttributeDescription& attribute = entity.attributes()[path.firstIndex()];
      std::string column = quotedColumn(attribute.name);
      // Nothing contains the empty text (see evaluateComparison): no row
      // needs reading to know it.
      if (op_ == Operator::Contains && value_.isString() && foldedText_.empty()) {
        filter->where = "0";
        return;
      }
      // The bound text is already folded, and the options are written into the call as a number so
      // that the function can treat the column's text alike. For a column name this gives the
      // function applied to ("name", ?, options).
      if (op_ == Operator::Contains && attribute.type == AttributeType::String && value_.isString()) {
        // The store runs the same test as memory (see SqliteDatabase), so
        // rows that do not match are never made into objects.
        filter->where = std::string(kContainsFunction) + "(" + column + ", ?, " + std::to_string(options_) + ")";
        filter->bindings.push_back(ns::Value(foldedText_));
        return;
      }
      // What is left of Contains has an attribute or a value that is not text. Options on a string
      // ask for folding, which the plain SQL operators below do not do.
      if (op_ == Operator::Contains || (options_ != None && attribute.type == AttributeType::String)) {
        return inMemory();
      }
      // Nil has no order, so the ordering operators match nothing. Contains has already returned
      // above.
      if (value_.isNull()) {
        if (op_ == Operator::EqualTo) {
          filter->where = column + " IS NULL";
        } else if (op_ == Operator::NotEqualTo) {
          filter->where = column + " IS NOT NULL";
        } else {
          filter->where = "0";
        }
        return;
      }
      if (!sqlMatchesMemory(attribute.type, value_, op_)) return inMemory();
      filter->where = sqlComparison(column, op_);
      filter->bindings.push_back(value_);
      return;
    }
    case Kind::And: {
      std::string where;
      for (const auto& p : subpredicates_) {
        StoreFilter sub;
        p->appendSql(entity, &sub);
        // A part that is not exact only lets extra rows through, so the And can still use the
        // others. An age test joined with a condition for memory gives ("age" > ?) with exact
        // cleared.
        if (!sub.exact) filter->exact = false;
        // Joining with "1" changes nothing, and such a part has no bindings to lose.
        if (sub.where == "1") continue;
        if (!where.empty()) where += " AND ";
        where += "(" + sub.where + ")";
        filter->bindings.insert(filter->bindings.end(), sub.bindings.begin(), sub.bindings.end());
      }
      filter->where = where.empty() ? "1" : where;
      return;
    }
    // Not shares the loop with Or: having a single part, it never gets an " OR " and is only
    // wrapped at the end.
    case Kind::Or:
    case Kind::Not: {
      std::string where;
      // Collected apart from the filter, so that giving up halfway leaves no bindings without a ?
      // to match.
      std::vector<ns::Value> bindings;
      for (const auto& p : subpredicates_) {
        StoreFilter sub;
        p->appendSql(entity, &sub);
        // A partial condition may not be negated or joined by OR.
        if (!sub.exact) return inMemory();
        if (!where.empty()) where += " OR ";
        where += "(" + sub.where + ")";
        bindings.insert(bindings.end(), sub.bindings.begin(), sub.bindings.end());
      }
      // A nil compared is false in memory, so its NULL must not be negated
      // into NULL (which would drop the row) but into true.
      if (kind_ == Kind::Not) where = "NOT COALESCE(" + where + ", 0)";
      // For NOT (age < 5) on a row with nil age, the inner test is NULL, COALESCE makes it 0 and
      // NOT makes it 1, so the row is kept, just as evaluate negates false into true.
      filter->where = where.empty() ? "0" : where;
      filter->bindings = std::move(bindings);
      return;
    }
  }
}

std::string Predicate::predicateFormat() const {
  switch (kind_) {
    case Kind::Constant: return truth_ ? "TRUEPREDICATE" : "FALSEPREDICATE";
    case Kind::And:
    case Kind::Or: {
      std::string s;
      for (const auto& p : subpredicates_) {
        if (!s.empty()) s += kind_ == Kind::And ? " AND " : " OR ";
        // Nested And and Or get parentheses so that the grouping stays readable: an Or of (a AND
        // b) and c prints as (a AND b) OR c.
        bool group = p->kind_ == Kind::And || p->kind_ == Kind::Or;
        s += group ? "(" + p->predicateFormat() + ")" : p->predicateFormat();
      }
      return s;
    }
    case Kind::Not: return "NOT (" + subpredicates_[0]->predicateFormat() + ")";
    case Kind::Self:
    case Kind::Comparison: {
      std::string lhs = kind_ == Kind::Self ? "SELF" : keyPath_;
      std::string op = operatorText(op_);
      // With both options set, the operator reads CONTAINS[cd].
      if (options_) {
        op += "[";
        if (options_ & CaseInsensitive) op += "c";
        if (options_ & DiacriticInsensitive) op += "d";
        op += "]";
      }
      std::string rhs;
      if (comparesObject_) {
        rhs = object_ ? object_->objectID().URIRepresentation() : "nil";
      } else if (value_.isNull()) {
        rhs = "nil";
      } else if (value_.isString()) {
        rhs = "\"" + *value_.asString() + "\"";
      } else {
        rhs = value_.description();
      }
      return lhs + " " + op + " " + rhs;
    }
  }
  return {};
}

}  // namespace cd
