-- SPDX-License-Identifier: Apache-2.0
-- 2: the server holds the trust, on SQLite: the desk's program keeps it.
-- Failed sign-ins of one name, for the pause after too many.
CREATE TABLE ORV_LoginFailure (
    Lf_Login TEXT PRIMARY KEY,
    Lf_Count INTEGER NOT NULL DEFAULT 0,
    Lf_LockedUntil TEXT
);
-- The history is append-only.
CREATE TRIGGER ORV_Signature_NoUpdate BEFORE UPDATE ON ORV_Signature
BEGIN SELECT RAISE(ABORT, 'stored signatures are never changed'); END;
CREATE TRIGGER ORV_Signature_NoDelete BEFORE DELETE ON ORV_Signature
BEGIN SELECT RAISE(ABORT, 'stored signatures are never deleted'); END;
