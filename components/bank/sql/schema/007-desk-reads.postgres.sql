-- SPDX-License-Identifier: Apache-2.0
-- 7, on a server: a clerk reads what a desk shows, and nothing a clerk or the gate does outlives
-- its session outside the bank's tables.

-- The account master as a desk reads it: the same columns in the same order, so that a lookup's
-- SELECT * is unchanged, but NULL where no desk reads (ID numbers, the mother's name, balances
-- and the like: they belong to the core system), and the holder's name only where column 44
-- lets a desk show it. The clerks read no base table of it.
CREATE OR REPLACE VIEW ORV_V_Master AS SELECT
    Ma_Id, Ma_AcNum, Ma_Ccy, CASE WHEN Ma_HideName = 0 THEN Ma_Name END AS Ma_Name, Ma_AcType,
    Ma_CustType, Ma_CustClass, NULL::INTEGER AS Ma_Branch, NULL::TEXT AS Ma_OpenDate,
    NULL::TEXT AS Ma_CloseDate, NULL::INTEGER AS Ma_Status, NULL::TEXT AS Ma_NameLatin,
    NULL::TEXT AS Ma_MotherName, NULL::TEXT AS Ma_BirthDate, NULL::TEXT AS Ma_BirthPlace,
    NULL::TEXT AS Ma_Nationality, NULL::INTEGER AS Ma_IdType, NULL::TEXT AS Ma_IdNumber,
    NULL::TEXT AS Ma_IdIssueDate, NULL::TEXT AS Ma_IdIssuePlace, NULL::TEXT AS Ma_Gender,
    NULL::TEXT AS Ma_Profession, NULL::TEXT AS Ma_Employer, NULL::TEXT AS Ma_Address,
    NULL::TEXT AS Ma_City, NULL::TEXT AS Ma_District, NULL::TEXT AS Ma_Street,
    NULL::TEXT AS Ma_Building, NULL::TEXT AS Ma_PoBox, NULL::TEXT AS Ma_Phone,
    NULL::TEXT AS Ma_Mobile, NULL::TEXT AS Ma_Email, NULL::DOUBLE PRECISION AS Ma_Balance,
    NULL::DOUBLE PRECISION AS Ma_AvailBalance, NULL::DOUBLE PRECISION AS Ma_BlockedAmount,
    NULL::TEXT AS Ma_LastTxDate, NULL::DOUBLE PRECISION AS Ma_OverdraftLimit,
    NULL::DOUBLE PRECISION AS Ma_InterestRate, NULL::TEXT AS Ma_Officer,
    NULL::INTEGER AS Ma_RiskLevel, NULL::INTEGER AS Ma_Statement, NULL::TEXT AS Ma_Language,
    NULL::TEXT AS Ma_Notes, NULL::TEXT AS Ma_ModifiedAt, Ma_HideName
FROM ORV_Master;

-- Only the bank's own roles reach the database, and none of them makes temporary tables. The
-- gates granted before keep their way in.
DO $d$
DECLARE
    r RECORD;
BEGIN
    EXECUTE format('REVOKE TEMPORARY, CONNECT ON DATABASE %I FROM PUBLIC', current_database());
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO tawqi_clerks', current_database());
    FOR r IN SELECT DISTINCT a.grantee FROM pg_class c, aclexplode(c.relacl) a
             WHERE c.oid = 'tawqi_schema'::regclass AND a.grantee <> 0
               AND a.grantee <> c.relowner LOOP
        EXECUTE format('GRANT CONNECT ON DATABASE %I TO %s', current_database(),
                       r.grantee::regrole);
    END LOOP;
END
$d$;

-- Large objects live outside every table and outlast the session: no one but the server's
-- superusers makes one in this database. Only the functions' owner can take these back: run by
-- anyone else they change nothing, and `tawqi-admin init` says what is still open.
REVOKE EXECUTE ON FUNCTION lo_creat(integer), lo_create(oid), lo_from_bytea(oid, bytea),
    lo_import(text), lo_import(text, oid) FROM PUBLIC;
