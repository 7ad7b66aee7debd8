-- SPDX-License-Identifier: Apache-2.0
-- 9: four eyes. Every step of a stored version, appended and never changed: its save ("saved"
-- with four eyes off, else "made" when it waits for a second officer), its approval, its
-- rejection (with a reason), its withdrawal. A version's state is its last step; the versions
-- stored before the trail began have none and count as approved.
CREATE TABLE ORV_SignatureStep (
    St_Id {id},
    St_SgId BIGINT NOT NULL REFERENCES ORV_Signature (Sg_Id),
    St_Step TEXT NOT NULL
        CHECK (St_Step IN ('saved', 'made', 'approved', 'rejected', 'withdrawn')),
    -- The clerk the session is, never an argument.
    St_UserId BIGINT NOT NULL REFERENCES ORV_User (Us_Id),
    -- The engine's own clock, in UTC, as Sg_StoredAt.
    St_At TEXT NOT NULL,
    -- The client's address as the server saw it; empty on the embedded engine.
    St_Address TEXT NOT NULL DEFAULT '',
    -- The server role of the session; empty on the embedded engine.
    St_Session TEXT NOT NULL DEFAULT '',
    -- What the desk says it is: the program and its host's name.
    St_Workstation TEXT NOT NULL DEFAULT '',
    -- The picture decided on.
    St_Sha256 TEXT NOT NULL,
    St_Reason TEXT NOT NULL DEFAULT ''
);
CREATE INDEX ORV_SignatureStep_SgId ON ORV_SignatureStep (St_SgId, St_Id);
CREATE INDEX ORV_SignatureStep_At ON ORV_SignatureStep (St_At);
-- Where the trail begins: versions up to this id were stored before it.
CREATE TABLE ORV_StepsSince (
    Ss_SgId BIGINT NOT NULL
);
INSERT INTO ORV_StepsSince (Ss_SgId) SELECT COALESCE(max(Sg_Id), 0) FROM ORV_Signature;
-- Sys_FourEyes, when the bank sets it: 1 a replacement waits, 2 every specimen waits; anything
-- else, or none, is off.
-- Every version with its state. On file is a person's newest version that is saved or
-- approved; pending one that is made.
CREATE VIEW ORV_V_SignatureState AS SELECT
    Sg_Id, Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Sha256, Sg_UserId, Sg_StoredAt,
    COALESCE((SELECT St_Step FROM ORV_SignatureStep WHERE St_SgId = Sg_Id
              ORDER BY St_Id DESC LIMIT 1), 'approved') AS Sg_State
FROM ORV_Signature;
