-- SPDX-License-Identifier: Apache-2.0
-- 9, embedded: the checker's right is a flag of the clerk; the steps are append-only, and every
-- stored version gets its first step in the same statement. The bank object checks the rules
-- first; these triggers hold them for any other writer of the file. tawqi_workstation() is the
-- program's own function on its connections.
ALTER TABLE ORV_User ADD COLUMN Us_Checker INTEGER NOT NULL DEFAULT 0 CHECK (Us_Checker IN (0, 1));
CREATE TRIGGER ORV_SignatureStep_NoUpdate BEFORE UPDATE ON ORV_SignatureStep
BEGIN SELECT RAISE(ABORT, 'the steps of a stored signature are never changed'); END;
CREATE TRIGGER ORV_SignatureStep_NoDelete BEFORE DELETE ON ORV_SignatureStep
BEGIN SELECT RAISE(ABORT, 'the steps of a stored signature are never deleted'); END;
CREATE TRIGGER ORV_SignatureStep_NoReplace BEFORE INSERT ON ORV_SignatureStep
WHEN EXISTS (SELECT 1 FROM ORV_SignatureStep WHERE St_Id = NEW.St_Id)
BEGIN SELECT RAISE(ABORT, 'the steps of a stored signature are never replaced'); END;
CREATE TRIGGER ORV_StepsSince_NoUpdate BEFORE UPDATE ON ORV_StepsSince
BEGIN SELECT RAISE(ABORT, 'where the trail begins is never changed'); END;
CREATE TRIGGER ORV_StepsSince_NoDelete BEFORE DELETE ON ORV_StepsSince
BEGIN SELECT RAISE(ABORT, 'where the trail begins is never changed'); END;
CREATE TRIGGER ORV_Signature_FirstStep AFTER INSERT ON ORV_Signature
BEGIN
    -- With four eyes on, one pending specimen of a person at a time, and only its maker
    -- replaces it.
    SELECT RAISE(ABORT, 'TQ020: a specimen of this person awaits approval')
    WHERE COALESCE((SELECT CASE trim(Sv_Value) WHEN '1' THEN 1 WHEN '2' THEN 2 ELSE 0 END
                    FROM ORV_SystemValue WHERE Sv_Name = 'Sys_FourEyes'), 0) <> 0
      AND EXISTS (SELECT 1 FROM ORV_V_SignatureState p WHERE p.Sg_MaId = NEW.Sg_MaId
                  AND p.Sg_AgId = NEW.Sg_AgId AND p.Sg_Kind = NEW.Sg_Kind
                  AND p.Sg_Id <> NEW.Sg_Id AND p.Sg_State = 'made'
                  AND p.Sg_UserId <> NEW.Sg_UserId);
    -- Whatever waited for this person is withdrawn by the new version.
    INSERT INTO ORV_SignatureStep (St_SgId, St_Step, St_UserId, St_At, St_Workstation,
                                   St_Sha256, St_Reason)
        SELECT p.Sg_Id, 'withdrawn', NEW.Sg_UserId, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
               tawqi_workstation(), p.Sg_Sha256, 'version ' || NEW.Sg_Version
        FROM ORV_V_SignatureState p WHERE p.Sg_MaId = NEW.Sg_MaId AND p.Sg_AgId = NEW.Sg_AgId
            AND p.Sg_Kind = NEW.Sg_Kind AND p.Sg_Id <> NEW.Sg_Id AND p.Sg_State = 'made';
    INSERT INTO ORV_SignatureStep (St_SgId, St_Step, St_UserId, St_At, St_Workstation,
                                   St_Sha256)
        SELECT NEW.Sg_Id,
               CASE WHEN m.mode = 2 OR (m.mode = 1 AND EXISTS (
                        SELECT 1 FROM ORV_V_SignatureState o WHERE o.Sg_MaId = NEW.Sg_MaId
                        AND o.Sg_AgId = NEW.Sg_AgId AND o.Sg_Kind = NEW.Sg_Kind
                        AND o.Sg_Id <> NEW.Sg_Id AND o.Sg_State IN ('saved', 'approved')))
                    THEN 'made' ELSE 'saved' END,
               NEW.Sg_UserId, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), tawqi_workstation(),
               NEW.Sg_Sha256
        FROM (SELECT COALESCE((SELECT CASE trim(Sv_Value) WHEN '1' THEN 1 WHEN '2' THEN 2
                                      ELSE 0 END
                               FROM ORV_SystemValue WHERE Sv_Name = 'Sys_FourEyes'), 0) AS mode) m;
END;
