-- SPDX-License-Identifier: Apache-2.0
-- 2: the server holds the trust, on PostgreSQL. Then the save function, then the grants.
-- On a server every clerk is a login role of their own in the group tawqi_clerks, which reads
-- and stores only through tawqi_save_signature. That function runs as the schema's owner,
-- checks what the bank object checks, and stamps the clerk, the time, the version and the
-- sha256 itself. Its refusals carry SQLSTATEs of class TQ, which the bank object reads.
-- Sg_Version becomes BIGINT where that writes nothing, in a table without pictures. A bank that
-- holds pictures keeps INTEGER: the change would write every one of them again under an
-- exclusive lock, and the save function, the only writer from here on, counts one at a time.
DO $d$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM ORV_Signature) THEN
        ALTER TABLE ORV_Signature ALTER COLUMN Sg_Version TYPE BIGINT;
    END IF;
END
$d$;
-- One row per person, written only by the save function: the saves of one person queue on it.
CREATE TABLE ORV_SignatureHead (
    Sh_MaId BIGINT NOT NULL,
    Sh_AgId BIGINT NOT NULL,
    Sh_Kind INTEGER NOT NULL,
    Sh_Version BIGINT NOT NULL,
    PRIMARY KEY (Sh_MaId, Sh_AgId, Sh_Kind)
);
INSERT INTO ORV_SignatureHead (Sh_MaId, Sh_AgId, Sh_Kind, Sh_Version)
    SELECT Sg_MaId, Sg_AgId, Sg_Kind, max(Sg_Version) FROM ORV_Signature
    GROUP BY Sg_MaId, Sg_AgId, Sg_Kind;
-- The server checks the clerks' passwords: no hash of ours is kept there.
UPDATE ORV_User SET Us_PassHash = '';

CREATE FUNCTION tawqi_refuse_change() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
    RAISE EXCEPTION 'stored signatures are never changed or deleted' USING ERRCODE = 'TQ100';
END
$f$;
CREATE TRIGGER ORV_Signature_AppendOnly BEFORE UPDATE OR DELETE ON ORV_Signature
    FOR EACH ROW EXECUTE FUNCTION tawqi_refuse_change();
CREATE TRIGGER ORV_Signature_NoTruncate BEFORE TRUNCATE ON ORV_Signature
    FOR EACH STATEMENT EXECUTE FUNCTION tawqi_refuse_change();

-- The markers of a JPEG from its start to its scan, a frame of some size before the scan, and
-- an end marker after it: what the server can check without decoding.
CREATE FUNCTION tawqi_is_jpeg(p BYTEA) RETURNS BOOLEAN LANGUAGE plpgsql IMMUTABLE STRICT AS $f$
DECLARE
    n INTEGER := length(p);
    i INTEGER := 2;
    m INTEGER;
    len INTEGER;
    frame BOOLEAN := false;
BEGIN
    IF n < 4 OR get_byte(p, 0) <> 255 OR get_byte(p, 1) <> 216 THEN
        RETURN false;
    END IF;
    LOOP
        IF i + 1 >= n OR get_byte(p, i) <> 255 THEN
            RETURN false;
        END IF;
        m := get_byte(p, i + 1);
        IF m = 255 THEN
            i := i + 1;
        ELSIF m = 1 THEN
            i := i + 2;
        ELSIF m = 0 OR m = 216 OR m = 217 OR m BETWEEN 208 AND 215 THEN
            RETURN false;
        ELSE
            IF i + 3 >= n THEN
                RETURN false;
            END IF;
            len := get_byte(p, i + 2) * 256 + get_byte(p, i + 3);
            IF len < 2 OR i + 2 + len > n THEN
                RETURN false;
            END IF;
            IF m BETWEEN 192 AND 207 AND m NOT IN (196, 200, 204) THEN
                IF len < 8 OR get_byte(p, i + 5) * 256 + get_byte(p, i + 6) = 0
                   OR get_byte(p, i + 7) * 256 + get_byte(p, i + 8) = 0 THEN
                    RETURN false;
                END IF;
                frame := true;
            ELSIF m = 218 THEN
                RETURN frame AND position(decode('ffd9', 'hex') IN substr(p, i + 3 + len)) > 0;
            END IF;
            i := i + 2 + len;
        END IF;
    END LOOP;
END
$f$;
