#include "infrastructure/db_client/ddl.hpp"

#include <limits>

#include "infrastructure/db_client/catalog_values.hpp"

namespace brevane_lib::infrastructure::db_client {

namespace {

using Params = std::vector<std::optional<std::string>>;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void trim_trailing_space(std::string& s) {
    while (!s.empty() && is_ascii_space(s.back())) s.pop_back();
}

// The first value of the one row of a statement, as text.
DbResult<std::string> one_text(DbDriver& d, const char* sql, const Params& params) {
    auto row = one_row(d.query(sql, params));
    if (!row) return std::unexpected(row.error());
    RowValues v(*row);
    auto t = v.text(0);
    if (v.fault()) return std::unexpected(*v.fault());
    return t;
}

// The reference's oid when it carries one; else the oid a lookup of at most
// one row finds, or the not-found message.
// A reference's oid counts only while it names an object of that name
// (`sql` AND'ed with the oid as the next parameter): a stale one is not found.
DbResult<std::int64_t> object_oid(DbDriver& d, const ObjectRef& ref, const std::string& sql, Params params,
                                  const std::string& missing) {
    std::string statement = sql;
    if (ref.oid) {
        params.push_back(std::to_string(*ref.oid));
        statement += " AND " +
                     std::string(ref.kind == ObjectKind::Extension ? ""
                                 : ref.kind == ObjectKind::Type    ? "t."
                                                                   : "p.") +
                     "oid = $" + std::to_string(params.size()) + "::bigint::oid";
    }
    auto row = at_most_one_row(d.query(statement, params));
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(db_error_from_message(missing));
    RowValues v(**row);
    auto oid = v.int64(0);
    if (v.fault()) return std::unexpected(*v.fault());
    return oid;
}

std::string named(const ObjectRef& ref) { return "\"" + ref.schema + "\".\"" + ref.name + "\""; }

std::string comment_on(const std::string& what, const std::string& target, const std::optional<std::string>& c) {
    if (!c) return "";
    return "\n\nCOMMENT ON " + what + " " + target + " IS " + quote_literal(*c) + ";";
}

// Runs a statement of the table's oid and hands each row to fn.
template <class F>
DbResult<void> each_row(DbDriver& d, const char* sql, const std::string& oid, F fn) {
    auto rows = d.query(sql, {oid});
    if (!rows) return std::unexpected(rows.error());
    for (const auto& row : *rows) {
        RowValues v(row);
        fn(v);
        if (v.fault()) return std::unexpected(*v.fault());
    }
    return {};
}

// Whose privileges: the catalog row of the object, with its owner, its
// privileges and the kind the server's defaults are of.
enum class AclOf { Relation, Sequence, Routine, Type };

// The privileges of an object (and of a relation's columns) that differ from
// those its owner has by default, as GRANT and REVOKE statements on `target`
// ("TABLE ..."): without them the replayed object is open or closed to other
// roles than the original.
DbResult<void> object_grants(DbDriver& d, AclOf of, const std::string& oid, const std::string& target,
                             std::vector<std::string>& out) {
    const char* head =
        of == AclOf::Relation   ? "SELECT oid, relowner AS owner, relacl AS acl, 'r'::\"char\" AS k FROM pg_class"
        : of == AclOf::Sequence ? "SELECT oid, relowner AS owner, relacl AS acl, 's'::\"char\" AS k FROM pg_class"
        : of == AclOf::Routine  ? "SELECT oid, proowner AS owner, proacl AS acl, 'f'::\"char\" AS k FROM pg_proc"
                                : "SELECT oid, typowner AS owner, typacl AS acl, 'T'::\"char\" AS k FROM pg_type";
    const std::string sql =
        std::string("WITH o AS (") + head +
        " WHERE oid = $1::bigint::oid),\n"
        "c AS (SELECT oid, k, coalesce(acl, acldefault(k, owner)) AS acl, acldefault(k, owner) AS dflt FROM o),\n"
        "given AS (\n"
        "    SELECT 'GRANT' AS verb, a.grantee, a.is_grantable, a.privilege_type AS priv, 1 AS o, a.n\n"
        "    FROM c, aclexplode(c.acl) WITH ORDINALITY a(grantor, grantee, privilege_type, is_grantable, n)\n"
        "    WHERE NOT EXISTS (SELECT 1 FROM aclexplode(c.dflt) x WHERE x.grantee = a.grantee\n"
        "        AND x.privilege_type = a.privilege_type AND x.is_grantable = a.is_grantable)\n"
        "    UNION ALL\n"
        "    SELECT 'REVOKE', x.grantee, false, x.privilege_type, 0, 0\n"
        "    FROM c, aclexplode(c.dflt) x\n"
        "    WHERE NOT EXISTS (SELECT 1 FROM aclexplode(c.acl) a WHERE a.grantee = x.grantee\n"
        "        AND a.privilege_type = x.privilege_type)\n"
        "    UNION ALL\n"
        "    SELECT 'GRANT', a.grantee, a.is_grantable,\n"
        "        a.privilege_type || ' (' || quote_ident(at.attname) || ')', 2, at.attnum * 1000 + a.n\n"
        "    FROM c JOIN pg_attribute at ON c.k = 'r' AND at.attrelid = c.oid AND at.attnum > 0 AND NOT "
        "at.attisdropped,\n"
        "    aclexplode(at.attacl) WITH ORDINALITY a(grantor, grantee, privilege_type, is_grantable, n))\n"
        "SELECT g.verb, CASE WHEN g.grantee = 0 THEN 'PUBLIC' ELSE quote_ident(r.rolname) END, g.is_grantable,\n"
        "    string_agg(g.priv, ', ' ORDER BY g.priv)\n"
        "FROM given g LEFT JOIN pg_roles r ON r.oid = g.grantee\n"
        "GROUP BY g.o, g.verb, g.grantee, r.rolname, g.is_grantable ORDER BY g.o, min(g.n), 2, 3";
    return each_row(d, sql.c_str(), oid, [&](RowValues& v) {
        const auto verb = v.text(0), grantee = v.text(1);
        const bool grantable = v.flag(2);
        const auto privileges = v.text(3);
        if (verb == "REVOKE")
            out.push_back("REVOKE " + privileges + " ON " + target + " FROM " + grantee + ";");
        else
            out.push_back("GRANT " + privileges + " ON " + target + " TO " + grantee +
                          (grantable ? " WITH GRANT OPTION" : "") + ";");
    });
}

// The parts of a table its structure does not tell: its parents, the
// sequence options of its identity columns, which constraints wait for the
// end of the transaction, its row security with its policies, its rules.
DbResult<void> table_meaning(DbDriver& d, const std::string& oid, const std::string& T, TableDdlExtras& x) {
    auto parents =
        each_row(d,
                 "SELECT pn.nspname, pc.relname FROM pg_inherits h\n"
                 "JOIN pg_class c ON c.oid = h.inhrelid\n"
                 "JOIN pg_class pc ON pc.oid = h.inhparent JOIN pg_namespace pn ON pn.oid = pc.relnamespace\n"
                 "WHERE h.inhrelid = $1::bigint::oid AND NOT c.relispartition ORDER BY h.inhseqno",
                 oid, [&](RowValues& v) {
                     x.inherits.push_back({v.text(0), v.text(1)});
                 });
    if (!parents) return parents;
    if (!x.inherits.empty()) {
        auto columns = each_row(d,
                                "SELECT attname FROM pg_attribute WHERE attrelid = $1::bigint::oid AND attnum > 0\n"
                                "AND NOT attisdropped AND NOT attislocal ORDER BY attnum",
                                oid, [&](RowValues& v) { x.inherited_columns.push_back(v.text(0)); });
        if (!columns) return columns;
    }
    auto identity = each_row(
        d,
        "SELECT a.attname, sn.nspname, s.relname, q.seqstart, q.seqincrement, q.seqmin, q.seqmax, q.seqcache,\n"
        "q.seqcycle, format_type(q.seqtypid, NULL),\n"
        "s.relnamespace = t.relnamespace AND s.relname = t.relname || '_' || a.attname || '_seq'\n"
        "FROM pg_attribute a JOIN pg_class t ON t.oid = a.attrelid\n"
        "JOIN pg_depend dep ON dep.refclassid = 'pg_class'::regclass AND dep.refobjid = a.attrelid\n"
        "    AND dep.refobjsubid = a.attnum AND dep.classid = 'pg_class'::regclass AND dep.deptype = 'i'\n"
        "JOIN pg_class s ON s.oid = dep.objid AND s.relkind = 'S'\n"
        "JOIN pg_namespace sn ON sn.oid = s.relnamespace\n"
        "JOIN pg_sequence q ON q.seqrelid = s.oid\n"
        "WHERE a.attrelid = $1::bigint::oid AND a.attidentity <> '' ORDER BY a.attnum",
        oid, [&](RowValues& v) {
            const auto column = v.text(0), schema = v.text(1), name = v.text(2);
            const auto start = v.int64(3), increment = v.int64(4), min = v.int64(5), max = v.int64(6),
                       cache = v.int64(7);
            const bool cycle = v.flag(8), default_name = v.flag(10);
            const auto type = v.text(9);
            // Only what differs from the sequence a plain identity column gets.
            const std::int64_t type_max = type == "smallint"  ? 32767
                                          : type == "integer" ? 2147483647
                                                              : std::numeric_limits<std::int64_t>::max();
            const std::int64_t type_min = type == "smallint"  ? -32768
                                          : type == "integer" ? -2147483648LL
                                                              : std::numeric_limits<std::int64_t>::min();
            const bool up = increment > 0;
            std::vector<std::string> options;
            if (!default_name) options.push_back("SEQUENCE NAME " + qualified_name(schema, name));
            if (start != (up ? min : max)) options.push_back("START WITH " + std::to_string(start));
            if (increment != 1) options.push_back("INCREMENT BY " + std::to_string(increment));
            if (min != (up ? 1 : type_min)) options.push_back("MINVALUE " + std::to_string(min));
            if (max != (up ? type_max : -1)) options.push_back("MAXVALUE " + std::to_string(max));
            if (cache != 1) options.push_back("CACHE " + std::to_string(cache));
            if (cycle) options.emplace_back("CYCLE");
            if (options.empty()) return;
            std::string text = "(";
            for (std::size_t i = 0; i < options.size(); ++i) text += (i ? " " : "") + options[i];
            x.identity_options.emplace_back(column, text + ")");
        });
    if (!identity) return identity;
    auto deferral =
        each_row(d,
                 "SELECT conname, condeferred FROM pg_constraint\n"
                 "WHERE conrelid = $1::bigint::oid AND contype IN ('p', 'u', 'f') AND condeferrable",
                 oid, [&](RowValues& v) {
                     const auto name = v.text(0);
                     x.deferral.emplace_back(name, v.flag(1) ? " DEFERRABLE INITIALLY DEFERRED" : " DEFERRABLE");
                 });
    if (!deferral) return deferral;
    auto kinds = each_row(d,
                          "SELECT con.conname, con.contype::text FROM pg_constraint con\n"
                          "LEFT JOIN pg_index i ON i.indexrelid = con.conindid\n"
                          "WHERE con.conrelid = $1::bigint::oid\n"
                          "AND (con.contype = 'f' AND con.confmatchtype = 'f' OR con.contype = 'u' AND "
                          "i.indnullsnotdistinct)",
                          oid, [&](RowValues& v) {
                              const auto name = v.text(0);
                              (v.text(1) == "f" ? x.match_full : x.nulls_not_distinct).push_back(name);
                          });
    if (!kinds) return kinds;
    auto policies = each_row(
        d,
        "SELECT p.polname, p.polpermissive, p.polcmd::text,\n"
        "(SELECT string_agg(CASE WHEN u.r = 0 THEN 'PUBLIC' ELSE quote_ident(ro.rolname) END, ', ' ORDER BY u.o)\n"
        "    FROM unnest(p.polroles) WITH ORDINALITY AS u(r, o) LEFT JOIN pg_roles ro ON ro.oid = u.r),\n"
        "pg_get_expr(p.polqual, p.polrelid), pg_get_expr(p.polwithcheck, p.polrelid)\n"
        "FROM pg_policy p WHERE p.polrelid = $1::bigint::oid ORDER BY p.polname",
        oid, [&](RowValues& v) {
            const auto name = v.text(0);
            const bool permissive = v.flag(1);
            const auto cmd = v.text(2);
            const auto roles = v.opt_text(3);
            const auto using_expr = v.opt_text(4), check = v.opt_text(5);
            const char* command = cmd == "r"   ? "SELECT"
                                  : cmd == "a" ? "INSERT"
                                  : cmd == "w" ? "UPDATE"
                                  : cmd == "d" ? "DELETE"
                                               : "ALL";
            std::string p = "CREATE POLICY " + quote_identifier(name) + " ON " + T;
            if (!permissive) p += " AS RESTRICTIVE";
            p += std::string(" FOR ") + command + " TO " + roles.value_or("PUBLIC");
            if (using_expr) p += " USING (" + *using_expr + ")";
            if (check) p += " WITH CHECK (" + *check + ")";
            x.policies.push_back(p + ";");
        });
    if (!policies) return policies;
    auto not_valid = each_row(d,
                              "SELECT conname, pg_get_constraintdef(oid) FROM pg_constraint\n"
                              "WHERE conrelid = $1::bigint::oid AND contype IN ('c', 'f') AND NOT convalidated\n"
                              "AND conislocal AND conparentid = 0 ORDER BY conname",
                              oid, [&](RowValues& v) {
                                  const auto name = v.text(0);
                                  x.not_valid.push_back({name, v.text(1)});
                              });
    if (!not_valid) return not_valid;
    auto firing = each_row(
        d,
        "SELECT 'TRIGGER', tgname, tgenabled::text FROM pg_trigger\n"
        "WHERE tgrelid = $1::bigint::oid AND NOT tgisinternal AND tgenabled <> 'O'\n"
        "UNION ALL\n"
        "SELECT 'RULE', rulename, ev_enabled::text FROM pg_rewrite\n"
        "WHERE ev_class = $1::bigint::oid AND rulename <> '_RETURN' AND ev_enabled <> 'O'\n"
        "ORDER BY 1, 2",
        oid, [&](RowValues& v) {
            const auto what = v.text(0), name = v.text(1), state = v.text(2);
            const char* word = state == "D" ? "DISABLE" : state == "R" ? "ENABLE REPLICA" : "ENABLE ALWAYS";
            x.firing.push_back("ALTER TABLE " + T + " " + word + " " + what + " " + quote_identifier(name) + ";");
        });
    if (!firing) return firing;
    auto columns = each_row(
        d,
        "SELECT a.attname, CASE WHEN a.attstattarget >= 0 THEN a.attstattarget END,\n"
        "CASE WHEN a.attstorage <> t.typstorage THEN a.attstorage::text END, a.attcompression::text,\n"
        "CASE WHEN a.attcollation <> t.typcollation THEN quote_ident(cn.nspname) || '.' || quote_ident(co.collname) "
        "END\n"
        "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid\n"
        "LEFT JOIN pg_collation co ON co.oid = a.attcollation LEFT JOIN pg_namespace cn ON cn.oid = co.collnamespace\n"
        "WHERE a.attrelid = $1::bigint::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
        oid, [&](RowValues& v) {
            const auto name = v.text(0);
            const auto statistics = v.opt_text(1), storage = v.opt_text(2), compression = v.opt_text(3),
                       collation = v.opt_text(4);
            const std::string column = "ALTER TABLE ONLY " + T + " ALTER COLUMN " + quote_identifier(name);
            if (statistics) x.column_settings.push_back(column + " SET STATISTICS " + *statistics + ";");
            if (storage)
                x.column_settings.push_back(column + " SET STORAGE " +
                                            (*storage == "p"   ? "PLAIN"
                                             : *storage == "e" ? "EXTERNAL"
                                             : *storage == "m" ? "MAIN"
                                                               : "EXTENDED") +
                                            ";");
            if (compression && !compression->empty())
                x.column_settings.push_back(column + " SET COMPRESSION " + (*compression == "l" ? "lz4" : "pglz") +
                                            ";");
            if (collation) x.collations.emplace_back(name, *collation);
        });
    if (!columns) return columns;
    auto comments = each_row(d,
                             "SELECT conname, obj_description(oid, 'pg_constraint') FROM pg_constraint\n"
                             "WHERE conrelid = $1::bigint::oid AND obj_description(oid, 'pg_constraint') IS NOT NULL\n"
                             "ORDER BY conname",
                             oid, [&](RowValues& v) {
                                 const auto name = v.text(0), comment = v.text(1);
                                 x.constraint_comments.push_back("COMMENT ON CONSTRAINT " + quote_identifier(name) +
                                                                 " ON " + T + " IS " + quote_literal(comment) + ";");
                             });
    if (!comments) return comments;
    if (auto g = object_grants(d, AclOf::Relation, oid, "TABLE " + T, x.grants); !g) return g;
    return each_row(d,
                    "SELECT pg_get_ruledef(r.oid, true) FROM pg_rewrite r\n"
                    "WHERE r.ev_class = $1::bigint::oid AND r.rulename <> '_RETURN' ORDER BY r.rulename",
                    oid, [&](RowValues& v) {
                        std::string rule = v.text(0);
                        trim_trailing_space(rule);
                        if (!rule.ends_with(";")) rule += ";";
                        x.rules.push_back(std::move(rule));
                    });
}

// What a table's text needs beyond its structure (see TableDdlExtras).
DbResult<TableDdlExtras> table_extras(DbDriver& d, const std::string& oid, const std::string& T) {
    TableDdlExtras x;
    auto rel = at_most_one_row(
        d.query("SELECT CASE WHEN c.relkind = 'p' THEN pg_get_partkeydef(c.oid) END, pn.nspname, pc.relname,\n"
                "CASE WHEN c.relispartition THEN pg_get_expr(c.relpartbound, c.oid) END,\n"
                "c.relpersistence::text, c.relrowsecurity, c.relforcerowsecurity,\n"
                "(SELECT string_agg(o.name || '=' || quote_literal(o.value), ', ') FROM (\n"
                "    SELECT option_name AS name, option_value AS value FROM pg_options_to_table(c.reloptions)\n"
                "    UNION ALL SELECT 'toast.' || option_name, option_value FROM pg_class tc,\n"
                "        pg_options_to_table(tc.reloptions) WHERE tc.oid = c.reltoastrelid) o),\n"
                "c.relreplident::text, (SELECT ic.relname FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid\n"
                "    WHERE i.indrelid = c.oid AND i.indisreplident)\n"
                "FROM pg_class c\n"
                "LEFT JOIN pg_inherits h ON c.relispartition AND h.inhrelid = c.oid\n"
                "LEFT JOIN pg_class pc ON pc.oid = h.inhparent\n"
                "LEFT JOIN pg_namespace pn ON pn.oid = pc.relnamespace\n"
                "WHERE c.oid = $1::bigint::oid",
                {oid}));
    if (!rel) return std::unexpected(rel.error());
    if (*rel) {
        RowValues v(**rel);
        x.partition_key = v.opt_text(0);
        x.parent_schema = v.opt_text(1);
        x.parent_name = v.opt_text(2);
        x.partition_bound = v.opt_text(3);
        x.unlogged = v.text(4) == "u";
        x.row_security = v.flag(5);
        x.force_row_security = v.flag(6);
        x.storage_parameters = v.opt_text(7);
        const auto identity = v.text(8);
        const auto identity_index = v.opt_text(9);
        if (identity == "n" || identity == "f")
            x.replica_identity =
                "ALTER TABLE ONLY " + T + " REPLICA IDENTITY " + (identity == "n" ? "NOTHING" : "FULL") + ";";
        else if (identity == "i" && identity_index)
            x.replica_identity =
                "ALTER TABLE ONLY " + T + " REPLICA IDENTITY USING INDEX " + quote_identifier(*identity_index) + ";";
        if (v.fault()) return std::unexpected(*v.fault());
        if (!x.partition_bound) x.parent_name.reset();
    }
    if (auto e = table_meaning(d, oid, T, x); !e) return std::unexpected(e.error());
    auto rows = d.query(
        "SELECT 'constraint', con.conname, con.contype::text, pg_get_constraintdef(con.oid),\n"
        "(con.conparentid <> 0 OR NOT con.conislocal)::text, ic.relname\n"
        "FROM pg_constraint con LEFT JOIN pg_class ic ON con.contype IN ('p','u','x') AND ic.oid = con.conindid\n"
        "WHERE con.conrelid = $1::bigint::oid\n"
        "UNION ALL\n"
        "SELECT 'index', ic.relname, NULL, NULL, NULL, NULL\n"
        "FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid JOIN pg_inherits h ON h.inhrelid = i.indexrelid\n"
        "WHERE i.indrelid = $1::bigint::oid\n"
        "UNION ALL\n"
        "SELECT 'trigger', t.tgname, NULL, NULL, NULL, NULL\n"
        "FROM pg_trigger t WHERE t.tgrelid = $1::bigint::oid AND t.tgparentid <> 0\n"
        "UNION ALL\n"
        "SELECT 'sequence', s.relname, sn.nspname, a.attname, NULL, NULL\n"
        "FROM pg_depend d\n"
        "JOIN pg_class s ON s.oid = d.objid AND s.relkind = 'S'\n"
        "JOIN pg_namespace sn ON sn.oid = s.relnamespace\n"
        "JOIN pg_attribute a ON a.attrelid = d.refobjid AND a.attnum = d.refobjsubid\n"
        "WHERE d.classid = 'pg_class'::regclass AND d.refclassid = 'pg_class'::regclass\n"
        "AND d.refobjid = $1::bigint::oid AND d.deptype = 'a'\n"
        "ORDER BY 1, 2",
        {oid});
    if (!rows) return std::unexpected(rows.error());
    for (const auto& row : *rows) {
        RowValues v(row);
        const auto what = v.text(0);
        const auto name = v.text(1);
        if (what == "constraint") {
            const auto type = v.text(2);
            const auto definition = v.text(3);
            if (v.text(4) == "true") x.inherited_constraints.push_back(name);
            if (auto index = v.opt_text(5)) x.constraint_indexes.push_back(*index);
            if (type == "x") x.exclusions.push_back({name, definition});
        } else if (what == "index") {
            x.attached_indexes.push_back(name);
        } else if (what == "trigger") {
            x.cloned_triggers.push_back(name);
        } else {
            x.owned_sequences.push_back({v.text(2), name, v.text(3)});
        }
        if (v.fault()) return std::unexpected(*v.fault());
    }
    return x;
}

DbResult<std::string> table_ddl(DbDriver& d, const ObjectRef& ref) {
    auto oid = relation_oid(d, ref);
    if (!oid) return std::unexpected(oid.error());
    auto details = table_details(d, *oid);
    if (!details) return std::unexpected(details.error());
    auto extras = table_extras(d, std::to_string(*oid), qualified_name(ref.schema, ref.name));
    if (!extras) return std::unexpected(extras.error());
    return create_table_ddl(ref.schema, ref.name, *details, *extras);
}

DbResult<std::string> view_ddl(DbDriver& d, const ObjectRef& ref) {
    const bool materialized = ref.kind == ObjectKind::MaterializedView;
    auto oid = relation_oid(d, ref);
    if (!oid) return std::unexpected(oid.error());
    const std::string oid_text = std::to_string(*oid);
    auto row =
        one_row(d.query("SELECT pg_get_viewdef($1::bigint::oid, true),\n"
                        "(SELECT array_to_string(c.reloptions, ', ') FROM pg_class c WHERE c.oid = "
                        "$1::bigint::oid)",
                        {oid_text}));
    if (!row) return std::unexpected(row.error());
    RowValues v(*row);
    std::string definition = v.text(0);
    const auto options = v.opt_text(1);
    if (v.fault()) return std::unexpected(*v.fault());
    while (!definition.empty() && definition.back() == ';') definition.pop_back();
    trim_trailing_space(definition);
    const std::string word = materialized ? "MATERIALIZED VIEW" : "VIEW";
    const std::string Q = qualified_name(ref.schema, ref.name);
    std::string out = "CREATE " + word + " " + Q;
    // The view's options (check option, security barrier; a materialized
    // view's storage parameters).
    if (options && !options->empty()) out += " WITH (" + *options + ")";
    out += " AS\n" + definition;
    trim_trailing_space(out);
    out += ";";

    // What is made on the view after it: a materialized view's indexes, a
    // view's triggers, the comments.
    auto details = table_details(d, *oid);
    if (!details) return std::unexpected(details.error());
    for (const auto& i : details->indexes) out += "\n\n" + i.definition + ";";
    for (const auto& t : details->triggers) out += "\n\n" + t.definition + ";";
    out += comment_on(word, Q, details->comment);
    for (const auto& c : details->columns)
        if (c.comment)
            out +=
                "\nCOMMENT ON COLUMN " + Q + "." + quote_identifier(c.name) + " IS " + quote_literal(*c.comment) + ";";
    std::vector<std::string> grants;
    if (auto g = object_grants(d, AclOf::Relation, oid_text, "TABLE " + Q, grants); !g)
        return std::unexpected(g.error());
    for (const auto& g : grants) out += "\n\n" + g;
    return out;
}

DbResult<std::string> routine_ddl(DbDriver& d, const ObjectRef& ref) {
    auto found = object_oid(d, ref,
                            "SELECT p.oid::bigint FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                            "WHERE n.nspname = $1 AND p.proname = $2",
                            {ref.schema, ref.name}, "routine " + named(ref) + " not found");
    if (!found) return std::unexpected(found.error());
    const std::int64_t oid = *found;
    const std::string oid_text = std::to_string(oid);
    auto about =
        at_most_one_row(d.query("SELECT obj_description(p.oid, 'pg_proc'), pg_get_function_identity_arguments(p.oid), "
                                "p.prokind::text, tn.nspname, t.typname\n"
                                "FROM pg_proc p\n"
                                "LEFT JOIN pg_depend d ON d.classid = 'pg_proc'::regclass AND d.objid = p.oid\n"
                                "    AND d.refclassid = 'pg_type'::regclass AND d.deptype = 'i'\n"
                                "LEFT JOIN pg_type t ON t.oid = d.refobjid\n"
                                "LEFT JOIN pg_namespace tn ON tn.oid = t.typnamespace\n"
                                "WHERE p.oid = $1::bigint::oid",
                                {oid_text}));
    if (!about) return std::unexpected(about.error());
    std::optional<std::string> comment, owner_schema, owner;
    std::string args, prokind;
    if (*about) {
        RowValues v(**about);
        comment = v.opt_text(0);
        args = v.text(1);
        prokind = v.text(2);
        owner_schema = v.opt_text(3);
        owner = v.opt_text(4);
        if (v.fault()) return std::unexpected(*v.fault());
    }
    const std::string signature = qualified_name(ref.schema, ref.name) + "(" + args + ")";
    // The constructors of a range type are made by its CREATE TYPE; their own
    // text, run again, would take them from the type.
    if (owner)
        return "-- " + signature + " is made with the type " + qualified_name(owner_schema.value_or(""), *owner) +
               ".\n";
    auto text = one_text(d, "SELECT pg_get_functiondef($1::bigint::oid)", {oid_text});
    if (!text) return std::unexpected(text.error());
    const char* word = prokind == "p" ? "PROCEDURE" : "FUNCTION";
    std::vector<std::string> grants;
    if (auto g = object_grants(d, AclOf::Routine, oid_text, std::string(word) + " " + signature, grants); !g)
        return std::unexpected(g.error());
    if (!comment && grants.empty()) return *text;
    // The server's text ends without a ";"; what follows it needs one.
    std::string out = *text;
    trim_trailing_space(out);
    out += ";";
    out += comment_on(word, signature, comment);
    for (const auto& g : grants) out += "\n\n" + g;
    return out;
}

DbResult<std::string> sequence_ddl(DbDriver& d, const ObjectRef& ref) {
    auto row =
        one_row(d.query("SELECT data_type::text, start_value, increment_by, min_value, max_value, cache_size, cycle\n"
                        "    FROM pg_sequences WHERE schemaname = $1 AND sequencename = $2",
                        {ref.schema, ref.name}));
    if (!row) return std::unexpected(row.error());
    RowValues v(*row);
    const auto type = v.text(0);
    const auto start = v.int64(1), increment = v.int64(2), min = v.int64(3), max = v.int64(4), cache = v.int64(5);
    const bool cycle = v.flag(6);
    if (v.fault()) return std::unexpected(*v.fault());
    const std::string Q = qualified_name(ref.schema, ref.name);
    const std::string settings = " AS " + type + " START WITH " + std::to_string(start) + " INCREMENT BY " +
                                 std::to_string(increment) + " MINVALUE " + std::to_string(min) + " MAXVALUE " +
                                 std::to_string(max) + " CACHE " + std::to_string(cache) +
                                 (cycle ? " CYCLE" : " NO CYCLE") + ";";

    auto about = at_most_one_row(
        d.query("SELECT obj_description(s.oid, 'pg_class'), tn.nspname, t.relname, a.attname, s.oid::bigint\n"
                "FROM pg_class s JOIN pg_namespace sn ON sn.oid = s.relnamespace\n"
                "LEFT JOIN pg_depend d ON d.classid = 'pg_class'::regclass AND d.objid = s.oid\n"
                "    AND d.refclassid = 'pg_class'::regclass AND d.deptype = 'i'\n"
                "LEFT JOIN pg_class t ON t.oid = d.refobjid\n"
                "LEFT JOIN pg_namespace tn ON tn.oid = t.relnamespace\n"
                "LEFT JOIN pg_attribute a ON a.attrelid = d.refobjid AND a.attnum = d.refobjsubid\n"
                "WHERE sn.nspname = $1 AND s.relname = $2 AND s.relkind = 'S'",
                {ref.schema, ref.name}));
    if (!about) return std::unexpected(about.error());
    std::optional<std::string> comment, table_schema, table, column;
    std::vector<std::string> grants;
    if (*about) {
        RowValues a(**about);
        comment = a.opt_text(0);
        table_schema = a.opt_text(1);
        table = a.opt_text(2);
        column = a.opt_text(3);
        const auto sequence_oid = a.text(4);
        if (a.fault()) return std::unexpected(*a.fault());
        if (auto g = object_grants(d, AclOf::Sequence, sequence_oid, "SEQUENCE " + Q, grants); !g)
            return std::unexpected(g.error());
    }
    std::string out;
    if (table && column) {
        // The sequence of an identity column is made by its table; what is
        // its own are the settings.
        const std::string T = qualified_name(table_schema.value_or(""), *table);
        out = "-- The identity sequence of " + T + "." + quote_identifier(*column) + ", made with " + T + ".\n" +
              "ALTER SEQUENCE " + Q + settings;
    } else {
        out = "CREATE SEQUENCE " + Q + settings;
    }
    out += comment_on("SEQUENCE", Q, comment);
    for (const auto& g : grants) out += "\n\n" + g;
    return out;
}

DbResult<std::string> extension_ddl(DbDriver& d, const ObjectRef& ref) {
    auto found = object_oid(d, ref, "SELECT oid::bigint FROM pg_extension WHERE extname = $1", {ref.name},
                            "extension \"" + ref.name + "\" not found");
    if (!found) return std::unexpected(found.error());
    const std::int64_t oid = *found;
    auto row =
        one_row(d.query("SELECT e.extname, e.extversion, n.nspname FROM pg_extension e JOIN pg_namespace n ON "
                        "n.oid = e.extnamespace WHERE e.oid = $1::bigint::oid",
                        {std::to_string(oid)}));
    if (!row) return std::unexpected(row.error());
    RowValues v(*row);
    const auto name = v.text(0), version = v.text(1), schema = v.text(2);
    if (v.fault()) return std::unexpected(*v.fault());
    return "CREATE EXTENSION IF NOT EXISTS " + quote_identifier(name) + " WITH SCHEMA " + quote_identifier(schema) +
           " VERSION " + quote_literal(version) + ";";
}

DbResult<std::string> type_ddl(DbDriver& d, const ObjectRef& ref) {
    auto found = object_oid(d, ref,
                            "SELECT t.oid::bigint FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace "
                            "WHERE n.nspname = $1 AND t.typname = $2",
                            {ref.schema, ref.name}, "type " + named(ref) + " not found");
    if (!found) return std::unexpected(found.error());
    const std::int64_t oid = *found;
    const std::string oid_text = std::to_string(oid);
    const std::string Q = qualified_name(ref.schema, ref.name);
    auto kind_row = one_row(d.query(
        "SELECT typtype::text, obj_description(oid, 'pg_type') FROM pg_type WHERE oid = $1::bigint::oid", {oid_text}));
    if (!kind_row) return std::unexpected(kind_row.error());
    RowValues k(*kind_row);
    const auto typtype = k.text(0);
    const auto comment = k.opt_text(1);
    if (k.fault()) return std::unexpected(*k.fault());

    std::string out, comments;
    if (typtype == "e") {
        auto rows = d.query("SELECT enumlabel FROM pg_enum WHERE enumtypid = $1::bigint::oid ORDER BY enumsortorder",
                            {oid_text});
        if (!rows) return std::unexpected(rows.error());
        std::string labels;
        for (std::size_t i = 0; i < rows->size(); ++i) {
            RowValues v((*rows)[i]);
            auto label = v.text(0);
            if (v.fault()) return std::unexpected(*v.fault());
            labels += (i ? ",\n    " : "") + quote_literal(label);
        }
        out = "CREATE TYPE " + Q + " AS ENUM (\n    " + labels + "\n);";
    } else if (typtype == "c") {
        auto relid = one_text(d, "SELECT typrelid::bigint FROM pg_type WHERE oid = $1::bigint::oid", {oid_text});
        if (!relid) return std::unexpected(relid.error());
        auto rows = d.query(
            "SELECT a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_attribute a\n"
            "    WHERE a.attrelid = $1::bigint::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
            {*relid});
        if (!rows) return std::unexpected(rows.error());
        std::string attributes;
        for (std::size_t i = 0; i < rows->size(); ++i) {
            RowValues v((*rows)[i]);
            auto name = v.text(0), type = v.text(1);
            if (v.fault()) return std::unexpected(*v.fault());
            attributes += (i ? ",\n" : "") + ("    " + quote_identifier(name) + " " + type);
        }
        out = "CREATE TYPE " + Q + " AS (\n" + attributes + "\n);";
    } else if (typtype == "d") {
        auto row = one_row(
            d.query("SELECT format_type(t.typbasetype, t.typtypmod), t.typnotnull, pg_get_expr(t.typdefaultbin, 0), "
                    "t.typdefault,\n"
                    "CASE WHEN t.typcollation <> b.typcollation THEN quote_ident(cn.nspname) || '.' || "
                    "quote_ident(co.collname) END\n"
                    "    FROM pg_type t JOIN pg_type b ON b.oid = t.typbasetype\n"
                    "    LEFT JOIN pg_collation co ON co.oid = t.typcollation\n"
                    "    LEFT JOIN pg_namespace cn ON cn.oid = co.collnamespace\n"
                    "    WHERE t.oid = $1::bigint::oid",
                    {oid_text}));
        if (!row) return std::unexpected(row.error());
        RowValues v(*row);
        const auto base = v.text(0);
        const bool not_null = v.flag(1);
        const auto expr = v.opt_text(2), text = v.opt_text(3);
        const auto collation = v.opt_text(4);
        if (v.fault()) return std::unexpected(*v.fault());
        out = "CREATE DOMAIN " + Q + " AS " + base;
        if (collation) out += " COLLATE " + *collation;
        if (auto def = expr ? expr : text) out += " DEFAULT " + *def;
        if (not_null) out += " NOT NULL";
        auto constraints = d.query(
            "SELECT conname, pg_get_constraintdef(oid), convalidated, obj_description(oid, 'pg_constraint')\n"
            "FROM pg_constraint WHERE contypid = $1::bigint::oid ORDER BY conname",
            {oid_text});
        if (!constraints) return std::unexpected(constraints.error());
        // A domain cannot be made with a check not yet checked: it is added after.
        std::string after;
        for (const auto& c : *constraints) {
            RowValues cv(c);
            auto name = cv.text(0), definition = cv.text(1);
            const bool validated = cv.flag(2);
            const auto constraint_comment = cv.opt_text(3);
            if (cv.fault()) return std::unexpected(*cv.fault());
            if (validated)
                out += "\n  CONSTRAINT " + quote_identifier(name) + " " + definition;
            else
                after += "\n\nALTER DOMAIN " + Q + " ADD CONSTRAINT " + quote_identifier(name) + " " + definition + ";";
            if (constraint_comment)
                comments += "\nCOMMENT ON CONSTRAINT " + quote_identifier(name) + " ON DOMAIN " + Q + " IS " +
                            quote_literal(*constraint_comment) + ";";
        }
        out += ";" + after;
    } else if (typtype == "r") {
        auto row = one_row(d.query(
            "SELECT format_type(r.rngsubtype, NULL),\n"
            "CASE WHEN r.rngsubdiff <> 0 THEN quote_ident(dn.nspname) || '.' || quote_ident(dp.proname) END,\n"
            "CASE WHEN r.rngcanonical <> 0 THEN quote_ident(cn.nspname) || '.' || quote_ident(cp.proname) END,\n"
            "CASE WHEN r.rngsubdiff <> 0 AND dn.nspname <> 'pg_catalog' THEN pg_get_functiondef(dp.oid) END,\n"
            "CASE WHEN r.rngcanonical <> 0 AND cn.nspname <> 'pg_catalog' THEN pg_get_functiondef(cp.oid) END,\n"
            "CASE WHEN NOT oc.opcdefault THEN quote_ident(ocn.nspname) || '.' || quote_ident(oc.opcname) END,\n"
            "CASE WHEN mt.typnamespace <> rt.typnamespace OR mt.typname <> CASE WHEN position('range' IN rt.typname) > "
            "0\n"
            "    THEN overlay(rt.typname PLACING 'multirange' FROM position('range' IN rt.typname) FOR 5)\n"
            "    ELSE rt.typname || '_multirange' END\n"
            "THEN quote_ident(mn.nspname) || '.' || quote_ident(mt.typname) END\n"
            "FROM pg_range r\n"
            "JOIN pg_type rt ON rt.oid = r.rngtypid\n"
            "JOIN pg_type mt ON mt.oid = r.rngmultitypid JOIN pg_namespace mn ON mn.oid = mt.typnamespace\n"
            "JOIN pg_opclass oc ON oc.oid = r.rngsubopc JOIN pg_namespace ocn ON ocn.oid = oc.opcnamespace\n"
            "LEFT JOIN pg_proc dp ON dp.oid = r.rngsubdiff LEFT JOIN pg_namespace dn ON dn.oid = dp.pronamespace\n"
            "LEFT JOIN pg_proc cp ON cp.oid = r.rngcanonical LEFT JOIN pg_namespace cn ON cn.oid = cp.pronamespace\n"
            "WHERE r.rngtypid = $1::bigint::oid",
            {oid_text}));
        if (!row) return std::unexpected(row.error());
        RowValues v(*row);
        const auto subtype = v.text(0);
        const auto diff = v.opt_text(1), canonical = v.opt_text(2);
        auto diff_text = v.opt_text(3), canonical_text = v.opt_text(4);
        const auto opclass = v.opt_text(5);
        const auto multirange = v.opt_text(6);
        if (v.fault()) return std::unexpected(*v.fault());
        // The type is made with its functions, so these come first: a
        // canonical function takes the range itself, and so is made on a
        // shell of the type.
        if (canonical_text) {
            trim_trailing_space(*canonical_text);
            out += "CREATE TYPE " + Q + ";\n\n" + *canonical_text + ";\n\n";
        }
        if (diff_text) {
            trim_trailing_space(*diff_text);
            out += *diff_text + ";\n\n";
        }
        out += "CREATE TYPE " + Q + " AS RANGE (\n    SUBTYPE = " + subtype;
        // The order of the range's values: another than the subtype's default is another type.
        if (opclass) out += ",\n    SUBTYPE_OPCLASS = " + *opclass;
        if (diff) out += ",\n    SUBTYPE_DIFF = " + *diff;
        if (canonical) out += ",\n    CANONICAL = " + *canonical;
        // Another name than the one the server derives makes a type of another name.
        if (multirange) out += ",\n    MULTIRANGE_TYPE_NAME = " + *multirange;
        out += "\n);";
    } else {
        return std::unexpected(
            db_error_from_message("DDL generation is not supported for type kind \"" + typtype + "\""));
    }
    const char* word = typtype == "d" ? "DOMAIN" : "TYPE";
    std::vector<std::string> grants;
    if (auto g = object_grants(d, AclOf::Type, oid_text, std::string(word) + " " + Q, grants); !g)
        return std::unexpected(g.error());
    out += comment_on(word, Q, comment) + comments;
    for (const auto& g : grants) out += "\n\n" + g;
    return out;
}

}  // namespace

DbResult<std::string> generate_ddl(DbDriver& d, const ObjectRef& ref) {
    switch (ref.kind) {
        case ObjectKind::Table: return table_ddl(d, ref);
        case ObjectKind::View:
        case ObjectKind::MaterializedView: return view_ddl(d, ref);
        case ObjectKind::Function:
        case ObjectKind::Procedure: return routine_ddl(d, ref);
        case ObjectKind::Sequence: return sequence_ddl(d, ref);
        case ObjectKind::Extension: return extension_ddl(d, ref);
        case ObjectKind::Type: return type_ddl(d, ref);
    }
    return std::unexpected(db_error_from_message("unknown object kind"));
}

}  // namespace brevane_lib::infrastructure::db_client
