-- SPDX-License-Identifier: Apache-2.0
-- 5: an insert never takes a stored signature's place, on SQLite. REPLACE removes the row an
-- insert conflicts with and fires no delete trigger, so an insert that meets a stored row's key
-- (its id, its person and version, its save id) is refused before any conflict is resolved.
CREATE TRIGGER ORV_Signature_NoReplace BEFORE INSERT ON ORV_Signature
WHEN EXISTS (SELECT 1 FROM ORV_Signature WHERE Sg_Id = NEW.Sg_Id)
    OR EXISTS (SELECT 1 FROM ORV_Signature WHERE Sg_MaId = NEW.Sg_MaId
               AND Sg_AgId = NEW.Sg_AgId AND Sg_Kind = NEW.Sg_Kind
               AND Sg_Version = NEW.Sg_Version)
    OR EXISTS (SELECT 1 FROM ORV_Signature WHERE Sg_SaveId = NEW.Sg_SaveId)
BEGIN SELECT RAISE(ABORT, 'stored signatures are never replaced'); END;
