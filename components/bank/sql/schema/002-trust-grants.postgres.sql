-- SPDX-License-Identifier: Apache-2.0
-- 2, after the save function: who may call what.
DO $d$
DECLARE
    r RECORD;
BEGIN
    -- A definer's function finds only our own tables, whatever the caller's search_path.
    EXECUTE format('ALTER FUNCTION tawqi_is_jpeg(BYTEA) SET search_path = %I, pg_temp',
                   current_schema());
    -- The group is the server's, shared by every database of the bank on it.
    BEGIN
        CREATE ROLE tawqi_clerks NOLOGIN;
    EXCEPTION WHEN duplicate_object OR unique_violation THEN
        NULL;
    END;
    -- Whatever any role held on our tables, the old workstations' role too, is taken back.
    FOR r IN SELECT DISTINCT a.grantee FROM pg_class c, aclexplode(c.relacl) a
             WHERE c.relnamespace = current_schema()::regnamespace AND a.grantee <> 0
               AND a.grantee <> c.relowner LOOP
        EXECUTE format('REVOKE ALL ON ALL TABLES IN SCHEMA %I FROM %s', current_schema(),
                       r.grantee::regrole);
    END LOOP;
    EXECUTE format('REVOKE ALL ON ALL TABLES IN SCHEMA %I FROM PUBLIC', current_schema());
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO tawqi_clerks', current_database());
    EXECUTE format('GRANT USAGE ON SCHEMA %I TO tawqi_clerks', current_schema());
END
$d$;
GRANT SELECT ON tawqi_schema, ORV_SystemValue, ORV_Bank, ORV_Branch, ORV_AccountType,
    ORV_CustType, ORV_CustClass, ORV_Currency, ORV_V_Master, ORV_Agent, ORV_Tesra_OldNum,
    ORV_Signature TO tawqi_clerks;
GRANT SELECT (Us_Id, Us_Login, Us_Name, Us_AcNum, Us_Branch, Us_Enabled) ON ORV_User
    TO tawqi_clerks;
GRANT EXECUTE ON FUNCTION tawqi_save_signature(BIGINT, INTEGER, BIGINT, BYTEA, INTEGER, TEXT)
    TO tawqi_clerks;
