#pragma once
// The SQL text that creates one catalog object, written so that the texts of
// a schema's objects, run on an empty database, give the same objects again.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/db_client/catalog.hpp"
#include "infrastructure/db_client/table_details.hpp"

namespace brevane_lib::infrastructure::db_client {

// What a table's text needs beyond its structure: its partitioning, and the
// parts that are made with it (a partition's copies of its parent's keys,
// indexes and triggers, the indexes behind key constraints) and so must not
// be written twice.
struct TableDdlExtras {
    std::optional<std::string> partition_key;  // "RANGE (at)" of a partitioned table
    std::optional<std::string> parent_schema;  // of a partition
    std::optional<std::string> parent_name;
    std::optional<std::string> partition_bound;      // "FOR VALUES ..." or "DEFAULT"
    std::vector<std::string> inherited_constraints;  // come with the parent
    std::vector<std::string> attached_indexes;       // made as copies of a parent's index
    std::vector<std::string> cloned_triggers;        // made as copies of a parent's trigger
    std::vector<std::string> constraint_indexes;     // made by a key or exclusion constraint
    std::vector<NamedDefinition> exclusions;         // EXCLUDE constraints, with their clause
    struct OwnedSequence {
        std::string schema, name, column;
    };
    std::vector<OwnedSequence> owned_sequences;  // sequences owned by a column (serial)
    // What makes a replayed table the same table and not merely one of the
    // same columns:
    bool unlogged = false;
    struct Parent {
        std::string schema, name;
    };
    std::vector<Parent> inherits;                // INHERITS, in the table's order (not partitions)
    std::vector<std::string> inherited_columns;  // come with a parent, not written
    // An identity column's sequence options, "(SEQUENCE NAME ... START WITH ...)".
    std::vector<std::pair<std::string, std::string>> identity_options;
    // " DEFERRABLE" or " DEFERRABLE INITIALLY DEFERRED" of a key or foreign key.
    std::vector<std::pair<std::string, std::string>> deferral;
    std::vector<std::string> match_full;          // foreign keys of MATCH FULL
    std::vector<std::string> nulls_not_distinct;  // unique constraints of NULLS NOT DISTINCT
    bool row_security = false;                    // ENABLE ROW LEVEL SECURITY
    bool force_row_security = false;              // FORCE ROW LEVEL SECURITY
    std::vector<std::string> policies;            // CREATE POLICY statements
    std::vector<std::string> rules;               // CREATE RULE statements
    // Checks and foreign keys not yet checked against the rows: a table made
    // with them checks its (empty) rows and marks them checked, so they are
    // added after it, NOT VALID, as a copy with rows that break them needs.
    std::vector<NamedDefinition> not_valid;
    // ALTER TABLE ... DISABLE / ENABLE REPLICA / ENABLE ALWAYS of a trigger or rule.
    std::vector<std::string> firing;
    std::optional<std::string> storage_parameters;  // "fillfactor='70', toast.autovacuum_enabled='false'"
    // A column's COLLATE other than its type's, as "pg_catalog.\"C\"".
    std::vector<std::pair<std::string, std::string>> collations;
    std::vector<std::string> column_settings;      // SET STATISTICS / STORAGE / COMPRESSION statements
    std::optional<std::string> replica_identity;   // REPLICA IDENTITY statement, when not the default
    std::vector<std::string> constraint_comments;  // COMMENT ON CONSTRAINT statements
    std::vector<std::string> grants;               // GRANT and REVOKE statements, of the table and its columns
};

// One column line: four spaces, the quoted name, the type, then the
// generation, identity or default clause and NOT NULL.
std::string column_definition(const ColumnDetail& c);
// The script of one table: CREATE TABLE with its columns and constraints,
// its other indexes, its triggers and its comments.
std::string create_table_ddl(const std::string& schema, const std::string& table, const TableDetails& details,
                             const TableDdlExtras& extras = {});

// The creating text of the object the reference names.
DbResult<std::string> generate_ddl(DbDriver& d, const ObjectRef& ref);

}  // namespace brevane_lib::infrastructure::db_client
