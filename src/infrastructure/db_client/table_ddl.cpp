#include <algorithm>

#include "infrastructure/db_client/ddl.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string column_list(const std::vector<std::string>& columns) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) out += (i ? ", " : "") + quote_identifier(columns[i]);
    return out;
}

std::string joined(const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
    return out;
}

// The index of a partitioned table, printed as made on the table alone, is
// written so that it reaches the partitions made after it as well.
std::string recursive_index(std::string definition) {
    if (auto at = definition.find(" ON ONLY "); at != std::string::npos) definition.replace(at, 9, " ON ");
    return definition;
}

const std::string* lookup(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return &v;
    return nullptr;
}

}  // namespace

std::string column_definition(const ColumnDetail& c) {
    std::vector<std::string> parts = {"    " + quote_identifier(c.name) + " " + c.data_type};
    if (c.generated)
        parts.push_back("GENERATED ALWAYS AS (" + *c.generated + ") STORED");
    else if (c.identity)
        parts.push_back(std::string("GENERATED ") + (*c.identity == "always" ? "ALWAYS" : "BY DEFAULT") +
                        " AS IDENTITY");
    else if (c.default_expr)
        parts.push_back("DEFAULT " + *c.default_expr);
    if (!c.nullable) parts.emplace_back("NOT NULL");
    return joined(parts, " ");
}

std::string create_table_ddl(const std::string& schema, const std::string& table, const TableDetails& t,
                             const TableDdlExtras& x) {
    const std::string T = qualified_name(schema, table);
    const bool partition = x.parent_name.has_value();
    const auto own = [&](const std::string& constraint) {
        if (listed(x.inherited_constraints, constraint)) return false;
        return std::none_of(x.not_valid.begin(), x.not_valid.end(),
                            [&](const NamedDefinition& c) { return c.name == constraint; });
    };

    const auto deferral = [&](const std::string& constraint) {
        const auto* d = lookup(x.deferral, constraint);
        return d ? *d : std::string();
    };

    std::vector<std::string> items;
    // A partition has its parent's columns, a child table those it inherits.
    if (!partition)
        for (const auto& c : t.columns) {
            if (listed(x.inherited_columns, c.name)) continue;
            std::string line = column_definition(c);
            if (const auto* collation = lookup(x.collations, c.name))
                line.insert(4 + quote_identifier(c.name).size() + 1 + c.data_type.size(), " COLLATE " + *collation);
            if (const auto* options = lookup(x.identity_options, c.name); options && c.identity && !c.generated) {
                const std::string clause = " AS IDENTITY";
                if (auto at = line.find(clause); at != std::string::npos)
                    line.insert(at + clause.size(), " " + *options);
            }
            items.push_back(std::move(line));
        }
    if (t.primary_key && own(t.primary_key->name))
        items.push_back("    CONSTRAINT " + quote_identifier(t.primary_key->name) + " PRIMARY KEY (" +
                        column_list(t.primary_key->columns) + ")" + deferral(t.primary_key->name));
    for (const auto& u : t.unique_constraints)
        if (own(u.name))
            items.push_back("    CONSTRAINT " + quote_identifier(u.name) + " UNIQUE " +
                            (listed(x.nulls_not_distinct, u.name) ? "NULLS NOT DISTINCT " : "") + "(" +
                            column_list(u.columns) + ")" + deferral(u.name));
    for (const auto& f : t.foreign_keys) {
        if (!own(f.name)) continue;
        std::string line = "    CONSTRAINT " + quote_identifier(f.name) + " FOREIGN KEY (" + column_list(f.columns) +
                           ") REFERENCES " + qualified_name(f.ref_schema, f.ref_table) + " (" +
                           column_list(f.ref_columns) + ")";
        if (listed(x.match_full, f.name)) line += " MATCH FULL";
        if (f.on_update != "NO ACTION") line += " ON UPDATE " + f.on_update;
        if (f.on_delete != "NO ACTION") line += " ON DELETE " + f.on_delete;
        line += deferral(f.name);
        items.push_back(std::move(line));
    }
    for (const auto& c : t.checks)
        if (own(c.name)) items.push_back("    CONSTRAINT " + quote_identifier(c.name) + " " + c.definition);
    for (const auto& e : x.exclusions)
        if (own(e.name)) items.push_back("    CONSTRAINT " + quote_identifier(e.name) + " " + e.definition);

    std::string out;
    if (partition) {
        out = "CREATE TABLE " + T + " PARTITION OF " + qualified_name(x.parent_schema.value_or(""), *x.parent_name);
        if (!items.empty()) out += " (\n" + joined(items, ",\n") + "\n)";
        out += " " + x.partition_bound.value_or("DEFAULT");
    } else {
        out = std::string("CREATE ") + (x.unlogged ? "UNLOGGED " : "") + "TABLE " + T + " (\n" + joined(items, ",\n") +
              "\n)";
        if (!x.inherits.empty()) {
            std::vector<std::string> parents;
            for (const auto& p : x.inherits) parents.push_back(qualified_name(p.schema, p.name));
            out += " INHERITS (" + joined(parents, ", ") + ")";
        }
    }
    if (x.partition_key) out += " PARTITION BY " + *x.partition_key;
    if (x.storage_parameters) out += " WITH (" + *x.storage_parameters + ")";
    out += ";";

    for (const auto& s : x.owned_sequences)
        out += "\n\nALTER SEQUENCE " + qualified_name(s.schema, s.name) + " OWNED BY " + T + "." +
               quote_identifier(s.column) + ";";
    // The indexes that the primary key and the unique and exclusion
    // constraints make come with them; written again they would fail as
    // already existing.
    const auto made_by_constraint = [&](const IndexInfo& i) {
        if (i.is_primary || listed(x.constraint_indexes, i.name)) return true;
        return std::any_of(t.unique_constraints.begin(), t.unique_constraints.end(),
                           [&](const KeyConstraintInfo& u) { return u.name == i.name; });
    };
    for (const auto& c : x.not_valid)
        out += "\n\nALTER TABLE " + T + " ADD CONSTRAINT " + quote_identifier(c.name) + " " + c.definition + ";";
    for (const auto& s : x.column_settings) out += "\n\n" + s;
    for (const auto& i : t.indexes) {
        if (made_by_constraint(i) || listed(x.attached_indexes, i.name)) continue;
        out += "\n\n" + (x.partition_key ? recursive_index(i.definition) : i.definition) + ";";
    }
    if (x.replica_identity) out += "\n\n" + *x.replica_identity;
    for (const auto& tr : t.triggers)
        if (!listed(x.cloned_triggers, tr.name)) out += "\n\n" + tr.definition + ";";
    // Without these the replayed table is open where the original is protected.
    if (x.row_security) out += "\n\nALTER TABLE " + T + " ENABLE ROW LEVEL SECURITY;";
    if (x.force_row_security) out += "\n\nALTER TABLE " + T + " FORCE ROW LEVEL SECURITY;";
    for (const auto& p : x.policies) out += "\n\n" + p;
    for (const auto& r : x.rules) out += "\n\n" + r;
    for (const auto& f : x.firing) out += "\n\n" + f;
    if (t.comment) out += "\n\nCOMMENT ON TABLE " + T + " IS " + quote_literal(*t.comment) + ";";
    for (const auto& c : t.columns)
        if (c.comment)
            out +=
                "\nCOMMENT ON COLUMN " + T + "." + quote_identifier(c.name) + " IS " + quote_literal(*c.comment) + ";";
    for (const auto& c : x.constraint_comments) out += "\n" + c;
    for (const auto& g : x.grants) out += "\n\n" + g;
    return out;
}

}  // namespace brevane_lib::infrastructure::db_client
