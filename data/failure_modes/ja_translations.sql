-- Japanese names, causes and effects for the knowledge base of initial_data.sql, by the
-- component-type ids given there and the English mode name. Optional: without it the
-- Japanese output falls back to the English texts.

BEGIN TRANSACTION;

-- 1: Chip Resistor
UPDATE component_types SET name_ja = 'チップ抵抗器' WHERE id = 1;
UPDATE failure_modes SET mode_ja = 'オープン故障',
    typical_cause_ja = '温度サイクルによる電極・はんだ接合部のクラック（CTE不整合、大型サイズ）、硫化ガス雰囲気での銀内部電極の硫化腐食、サージ・過負荷による抵抗膜の溶断',
    typical_effect_ja = '信号経路の断線またはバイアス消失により、ラインがフローティングになるか負荷電流が失われ、関連回路の機能が失われる'
  WHERE component_type_id = 1 AND mode = 'Open Circuit';
UPDATE failure_modes SET mode_ja = '抵抗値ドリフト',
    typical_cause_ja = '定格を超えるパルス・過負荷ストレス（サージ、露出パッドへのESD）、厚膜の長期高温エージング、バイアス下の吸湿、初期段階の硫化',
    typical_effect_ja = 'バイアス点、分圧比または電流設定値が公差外となり、関連回路の性能が低下する'
  WHERE component_type_id = 1 AND mode = 'Resistance Drift';
UPDATE failure_modes SET mode_ja = '短絡',
    typical_cause_ja = '端子間のはんだブリッジまたは導電性異物、高湿・バイアス下の銀マイグレーション、本体の機械的損傷',
    typical_effect_ja = '抵抗がバイパスされ、負荷または入力に電流が直接流れ、プルされたラインがレールに固定される'
  WHERE component_type_id = 1 AND mode = 'Short Circuit';
UPDATE failure_modes SET mode_ja = 'はんだ接合部故障',
    typical_cause_ja = '温度サイクルと振動によるはんだ疲労（FR-4上の大型サイズ、小さいフィレット、ボイドで悪化）',
    typical_effect_ja = '振動や温度変化で抵抗値の跳びや瞬断が起こり、間欠動作となる'
  WHERE component_type_id = 1 AND mode = 'Solder Joint Failure';
UPDATE failure_modes SET mode_ja = '信号のHigh固着',
    typical_cause_ja = 'プルアップ抵抗の短絡（はんだブリッジ、銀マイグレーション）によりラインが電源に直結し、オープンドレインドライバがLowにできない',
    typical_effect_ja = '信号がHighに固着し、入力は常に非アクティブと判定され、リセットやイネーブルをアサートできず、Low駆動時にドライバが過負荷となる'
  WHERE component_type_id = 1 AND mode = 'Signal stuck high';
UPDATE failure_modes SET mode_ja = '信号のLow固着',
    typical_cause_ja = 'プルダウン抵抗のGNDへの短絡（はんだブリッジ、銀マイグレーション）によりラインがGNDに固定される',
    typical_effect_ja = '信号がLowに固着し、イネーブルやブートモード入力がLowに保持され、駆動側出力が過負荷となる'
  WHERE component_type_id = 1 AND mode = 'Signal stuck low';
UPDATE failure_modes SET mode_ja = '電圧レギュレーション異常',
    typical_cause_ja = '帰還分圧抵抗のドリフトまたはオープン（エージング、硫化腐食、過負荷、接合部クラック）',
    typical_effect_ja = 'レギュレータ出力が変動する。上側抵抗のオープンでは出力が最大値まで上昇し（負荷への過電圧）、下側抵抗のオープンでは基準電圧まで低下し、電源が仕様外となる'
  WHERE component_type_id = 1 AND mode = 'Voltage misregulation';
UPDATE failure_modes SET mode_ja = '測定誤差',
    typical_cause_ja = '自己発熱と過負荷パルスによるシャント抵抗値のドリフト、ケルビン配線のない2端子シャントではんだ接合抵抗が直列に加わる、温度範囲での抵抗温度係数',
    typical_effect_ja = '電流測定誤差により、過電流制限や診断の判定レベルがずれ、負荷電流制御が不正確になる'
  WHERE component_type_id = 1 AND mode = 'Measurement error';
UPDATE failure_modes SET mode_ja = '信号反射',
    typical_cause_ja = '終端抵抗のオープン（接合部クラック、硫化腐食）または誤った抵抗値の実装',
    typical_effect_ja = 'バス上の信号反射とリンギングによりビットエラーやエラーフレームが発生し、高ビットレートや長いスタブでは通信異常となる'
  WHERE component_type_id = 1 AND mode = 'Signal reflection';
UPDATE failure_modes SET mode_ja = '過電流状態',
    typical_cause_ja = '電流制限抵抗の短絡・ブリッジ、または印加パルス電力に対する定格不足',
    typical_effect_ja = '電流が制限されなくなり、LED、トランジスタのベースまたはゲートドライバが過負荷となり、駆動される部品が熱損傷する'
  WHERE component_type_id = 1 AND mode = 'Overcurrent condition';

-- 2: Ceramic Capacitor
UPDATE component_types SET name_ja = '積層セラミックコンデンサ' WHERE id = 2;
UPDATE failure_modes SET mode_ja = '短絡',
    typical_cause_ja = '基板曲げ（分割、ねじ締め、コネクタ挿入、ICT治具）による曲げクラックが内部電極に達する、過電圧・ESDによる誘電体破壊、リワーク時の熱衝撃',
    typical_effect_ja = 'レール間の低インピーダンスまたは抵抗性短絡によりレール電圧が低下し、供給先ICへの電源が喪失する。抵抗性短絡は発熱し基板を炭化させることがある'
  WHERE component_type_id = 2 AND mode = 'Short Circuit';
UPDATE failure_modes SET mode_ja = '曲げクラック',
    typical_cause_ja = '分割、コネクタ嵌合、ねじ締め、ICTでの部品曲げ耐性を超える基板たわみ、基板端近くの大型サイズ（1206以上）',
    typical_effect_ja = '潜在クラックにより湿度とバイアスで漏れ電流が増加し、間欠動作の後、市場で短絡または部分オープンに至る'
  WHERE component_type_id = 2 AND mode = 'Flex Cracking';
UPDATE failure_modes SET mode_ja = 'オープン故障（フィルタ機能喪失）',
    typical_cause_ja = '温度サイクルによる端子電極の剥離やはんだ接合部クラック、ツームストーン、端子間クラックによる内部電極の分離',
    typical_effect_ja = 'その位置のデカップリングやフィルタ機能が失われ、電源ノイズやリプルが増加し信号品質が低下する。DC動作は通常影響を受けない'
  WHERE component_type_id = 2 AND mode = 'Open Circuit (Filtering Lost)';
UPDATE failure_modes SET mode_ja = '容量低下',
    typical_cause_ja = 'クラスII誘電体のDCバイアス特性（小型品のX7R/X5Rは定格電圧で30～80 %低下）、クラスII誘電体のエージング（X7Rで1ディケード時間あたり約1～2 %）、温度範囲端での温度特性',
    typical_effect_ja = '実効容量が設計値を下回り、リプルと電源ノイズが増加し、フィルタのカットオフやタイミングがずれて性能が低下する'
  WHERE component_type_id = 2 AND mode = 'Capacitance Loss';
UPDATE failure_modes SET mode_ja = 'ESR増加',
    typical_cause_ja = '端子電極の劣化や部分クラックによる直列抵抗の増加、クラック部品への水分侵入',
    typical_effect_ja = 'リプルが増加し高周波のフィルタ効果が弱まり、リプル電流による局所的な自己発熱が生じる'
  WHERE component_type_id = 2 AND mode = 'ESR Increase';
UPDATE failure_modes SET mode_ja = '高周波ノイズ増加',
    typical_cause_ja = 'デカップリング効果の喪失：DCバイアス下の実効容量不足、実装インダクタンスの増大（長い配線、共有ビア）、コンデンサのクラックやオープン',
    typical_effect_ja = 'IC電源端子のノイズが増加し、ジッタやADC誤差が生じ、EMCのエミッション・イミュニティ余裕が減少して信号品質が低下する'
  WHERE component_type_id = 2 AND mode = 'High-frequency noise increase';
UPDATE failure_modes SET mode_ja = 'ループ不安定（発振）',
    typical_cause_ja = 'DCバイアス、温度、エージングによる位相補償容量や出力容量の変化、または補償コンデンサのクラックにより、レギュレータやアンプのループの位相余裕が失われる',
    typical_effect_ja = 'レギュレータまたはアンプが発振し、出力リプルや負荷変動時のオーバーシュートが生じ、電源が仕様外となって性能が低下する'
  WHERE component_type_id = 2 AND mode = 'Loop instability (oscillation)';
UPDATE failure_modes SET mode_ja = '時定数ドリフト',
    typical_cause_ja = 'RCタイミング・遅延・リセット回路にクラスII誘電体を使用し、温度特性（X7Rで±15 %）、DCバイアス、エージングにより容量が変化する',
    typical_effect_ja = '遅延時間、リセットパルス幅またはフィルタ時定数が公差外となり、シーケンスやデバウンスのタイミング誤りが生じる'
  WHERE component_type_id = 2 AND mode = 'Time constant drift';
UPDATE failure_modes SET mode_ja = '信号減衰',
    typical_cause_ja = 'DCバイアスと温度による容量低下、またはコンデンサのオープンにより結合容量が不足し、低域カットオフ周波数が上昇する',
    typical_effect_ja = 'ACカップリング経路で信号減衰と低域カットオフのずれが生じ、信号品質の低下または信号の喪失に至る'
  WHERE component_type_id = 2 AND mode = 'Signal attenuation';

-- 3: Electrolytic Capacitor
UPDATE component_types SET name_ja = 'アルミ電解コンデンサ' WHERE id = 3;
UPDATE failure_modes SET mode_ja = '短絡',
    typical_cause_ja = '過電圧、逆電圧、サージ（ロードダンプ、ジャンプスタート）による陽極酸化皮膜の破壊、セパレータの弱点、高温での漏れ電流暴走',
    typical_effect_ja = '入力またはバルクレールが短絡し、ヒューズ溶断または電源電圧低下によりモジュールの電源が喪失する。電解液の噴出を伴う弁作動の可能性がある'
  WHERE component_type_id = 3 AND mode = 'Short Circuit';
UPDATE failure_modes SET mode_ja = 'オープン故障（フィルタ機能喪失）',
    typical_cause_ja = '振動や腐食による内部タブ・リード接続の断線、寿命末期のドライアップ、圧力弁の作動',
    typical_effect_ja = 'バルク容量が失われ、入力リプルや過渡が吸収されず、レギュレータが不安定となり、負荷変動時にブラウンアウトリセットが発生する'
  WHERE component_type_id = 3 AND mode = 'Open Circuit (Filtering Lost)';
UPDATE failure_modes SET mode_ja = '容量低下',
    typical_cause_ja = '封口部からの電解液蒸発（ドライアップ）。温度（10 °C低下で寿命約2倍）とリプルによる自己発熱で加速される',
    typical_effect_ja = '寿命とともにバルク容量が低下し、リプル増加や負荷変動時の電圧降下が大きくなり、寿命末期に向けて性能が低下する'
  WHERE component_type_id = 3 AND mode = 'Capacitance Loss';
UPDATE failure_modes SET mode_ja = 'ESR増加',
    typical_cause_ja = '電解液のドライアップ、低温（-40 °CでESRが数倍に上昇）、定格を超えるリプル電流',
    typical_effect_ja = 'リプル電圧と自己発熱が増加し、入力フィルタ効果とホールドアップが低下し、低温始動時のリプルが仕様外となる'
  WHERE component_type_id = 3 AND mode = 'ESR Increase';
UPDATE failure_modes SET mode_ja = '電解液漏れ',
    typical_cause_ja = '高温による封口材の劣化、過電圧や逆電圧による内圧上昇での弁作動',
    typical_effect_ja = '腐食性の電解液が基板に付着し、近傍配線に漏れ経路や腐食が生じ、隣接回路が間欠動作となる'
  WHERE component_type_id = 3 AND mode = 'Electrolyte Leakage';
UPDATE failure_modes SET mode_ja = 'リプル電圧増加',
    typical_cause_ja = 'ドライアップによるバルク容量低下とESR上昇、またはリプル電流定格の超過',
    typical_effect_ja = 'レギュレータ入出力のリプルが仕様を超え、性能低下、可聴ノイズ、負荷時のリセットが生じる'
  WHERE component_type_id = 3 AND mode = 'Voltage ripple increase';
UPDATE failure_modes SET mode_ja = '突入電流故障',
    typical_cause_ja = '電源投入や活線挿入時に大容量バルクコンデンサが電流制限なしで充電され、突入電流がコンデンサ、ヒューズ、コネクタ接点にストレスを与える',
    typical_effect_ja = '電源投入時にヒューズの誤溶断やコネクタ接点のアークが生じ、上流電源が低下し、繰り返しの挿抜でモジュールの電源が喪失する'
  WHERE component_type_id = 3 AND mode = 'Inrush current failure';

-- 4: Tantalum Capacitor
UPDATE component_types SET name_ja = 'タンタルコンデンサ' WHERE id = 4;
UPDATE failure_modes SET mode_ja = '短絡',
    typical_cause_ja = '電源投入時のサージ電流、過電圧、電圧ディレーティング不足による欠陥部でのTa2O5誘電体破壊、逆電圧',
    typical_effect_ja = 'レールが低インピーダンスで短絡しモジュールの電源が喪失する。MnO2タイプは発火し基板を炭化させることがある'
  WHERE component_type_id = 4 AND mode = 'Short Circuit';
UPDATE failure_modes SET mode_ja = 'オープン故障（フィルタ機能喪失）',
    typical_cause_ja = '陽極リード線溶接部または端子の不良、基板曲げや熱衝撃によるクラック',
    typical_effect_ja = '容量が失われ、リプルと過渡応答が悪化し、レギュレータ出力が発振することがある'
  WHERE component_type_id = 4 AND mode = 'Open Circuit (Filtering Lost)';
UPDATE failure_modes SET mode_ja = '漏れ電流増加',
    typical_cause_ja = '高温・高電圧下での誘電体劣化、ポリマータイプの吸湿',
    typical_effect_ja = 'レールからの待機電流が増加し、自己発熱が短絡へ進行することがある'
  WHERE component_type_id = 4 AND mode = 'Leakage Current Increase';
UPDATE failure_modes SET mode_ja = 'ESR増加',
    typical_cause_ja = '高湿・高温でのポリマー陰極の劣化、MnO2陰極のクラック',
    typical_effect_ja = '出力リプルが増加しレギュレータの過渡応答が遅くなり、性能が低下する'
  WHERE component_type_id = 4 AND mode = 'ESR Increase';
UPDATE failure_modes SET mode_ja = '容量低下',
    typical_cause_ja = '高湿・高温によるポリマーの劣化、高温での摩耗故障',
    typical_effect_ja = 'フィルタ効果とホールドアップが低下し、リプルが増加して性能が低下する'
  WHERE component_type_id = 4 AND mode = 'Capacitance Loss';

-- 5: Inductor
UPDATE component_types SET name_ja = 'インダクタ' WHERE id = 5;
UPDATE failure_modes SET mode_ja = 'オープン故障',
    typical_cause_ja = '振動や温度サイクルによる巻線・端子溶接部の断線、過電流による巻線溶断、重量部品のはんだ接合部クラック',
    typical_effect_ja = '電源経路が遮断され、レギュレータ出力またはフィルタ後レールの電源が喪失する'
  WHERE component_type_id = 5 AND mode = 'Open Circuit';
UPDATE failure_modes SET mode_ja = '短絡',
    typical_cause_ja = '過熱や電圧ストレスによる巻線絶縁破壊（レアショート）、メタルコンポジット品での端子とコア間の短絡',
    typical_effect_ja = 'インダクタンスが低下し、スイッチングレギュレータのリプルとピーク電流が増加し、電流制限動作や過熱に至り性能が低下する'
  WHERE component_type_id = 5 AND mode = 'Short Circuit';
UPDATE failure_modes SET mode_ja = 'インダクタンス低下（磁気飽和）',
    typical_cause_ja = '飽和定格を超えるピーク電流（特にフェライトの飽和電流が低下する高温時）、コアのクラック',
    typical_effect_ja = 'リプルとスイッチのピーク電流が急増し、レギュレータの電流制限が動作して負荷時に出力が低下し、スイッチに熱ストレスがかかる'
  WHERE component_type_id = 5 AND mode = 'Inductance Loss (Saturation)';
UPDATE failure_modes SET mode_ja = 'コア割れ',
    typical_cause_ja = 'フェライトドラムコアへの機械的衝撃、基板曲げ、熱衝撃',
    typical_effect_ja = 'インダクタンスの変化と可聴ノイズが生じ、巻線のオープンに進行することがある'
  WHERE component_type_id = 5 AND mode = 'Core Cracking';
UPDATE failure_modes SET mode_ja = 'はんだ接合部故障',
    typical_cause_ja = '重量と熱容量が大きいため、振動と温度サイクルではんだが疲労する',
    typical_effect_ja = '電源経路が間欠動作となり、クラックした接合部で発熱やアークが生じる'
  WHERE component_type_id = 5 AND mode = 'Solder Joint Failure';
UPDATE failure_modes SET mode_ja = '過大な温度上昇',
    typical_cause_ja = '実際のリプル・スイッチング周波数での巻線（DCR）損失とコア損失が想定より大きい、放熱用銅箔面積の不足',
    typical_effect_ja = '巻線絶縁や近傍部品が温度定格を超え、劣化が加速し信頼性が低下する'
  WHERE component_type_id = 5 AND mode = 'Excessive Temperature Rise';

-- 6: Ferrite Bead
UPDATE component_types SET name_ja = 'フェライトビーズ' WHERE id = 6;
UPDATE failure_modes SET mode_ja = 'オープン故障',
    typical_cause_ja = '定格を超える電流（バルク容量への突入電流）による内部導体の溶断、基板曲げによるクラック',
    typical_effect_ja = 'フィルタ後のレールまたは信号が遮断され、供給先回路の電源が喪失する'
  WHERE component_type_id = 6 AND mode = 'Open Circuit';
UPDATE failure_modes SET mode_ja = 'インピーダンス低下（直流重畳飽和）',
    typical_cause_ja = 'ビーズを流れる直流電流でフェライトが飽和し、定格電流ではノイズ周波数でのインピーダンスが50～90 %低下する',
    typical_effect_ja = 'フィルタ効果がデータシート（無バイアスで測定）よりも大幅に弱く、電源ノイズと伝導エミッションが増加し信号品質が低下する'
  WHERE component_type_id = 6 AND mode = 'Impedance Loss (DC Bias Saturation)';
UPDATE failure_modes SET mode_ja = 'フィルタ共振',
    typical_cause_ja = 'ビーズのインダクタンスが下流のデカップリング容量と共振し、共振周波数付近でピーキングが生じる',
    typical_effect_ja = '共振周波数で電源ノイズが増幅され、高感度アナログ回路やRF負荷の性能が低下する'
  WHERE component_type_id = 6 AND mode = 'Filter Resonance';
UPDATE failure_modes SET mode_ja = '本体クラック',
    typical_cause_ja = 'セラミック本体への基板曲げや熱衝撃',
    typical_effect_ja = 'インピーダンスの変化やフィルタ経路の間欠オープンが生じる'
  WHERE component_type_id = 6 AND mode = 'Body Cracking';
UPDATE failure_modes SET mode_ja = 'はんだ接合部故障',
    typical_cause_ja = '温度サイクルと振動によるはんだ疲労',
    typical_effect_ja = 'フィルタ後のレールや信号が間欠動作となる'
  WHERE component_type_id = 6 AND mode = 'Solder Joint Failure';

-- 7: Diode
UPDATE component_types SET name_ja = 'ダイオード' WHERE id = 7;
UPDATE failure_modes SET mode_ja = '短絡',
    typical_cause_ja = '逆方向過電圧過渡やIFSM定格を超えるサージ電流による接合破壊、高温でのショットキーダイオードの熱暴走（逆方向漏れ電流が指数関数的に増加）',
    typical_effect_ja = '阻止・整流機能が失われて逆電流が流れ、上流ヒューズの溶断やレールの短絡によりモジュールの電源が喪失する'
  WHERE component_type_id = 7 AND mode = 'Short Circuit';
UPDATE failure_modes SET mode_ja = 'オープン故障',
    typical_cause_ja = 'パワー・温度サイクルによるボンディングワイヤやダイアタッチの疲労、過大ストレス後の溶断、はんだ接合部のクラック',
    typical_effect_ja = '電流経路が失われ、逆接続保護ダイオードを通じた電源供給が途絶え、フリーホイール経路がオープンとなる（誘導性キックでスイッチにストレス）'
  WHERE component_type_id = 7 AND mode = 'Open Circuit';
UPDATE failure_modes SET mode_ja = '逆方向漏れ電流増加',
    typical_cause_ja = 'ESDや過大ストレス後の接合劣化、高い接合温度（ショットキーの漏れ電流は約10 °Cごとに倍増）',
    typical_effect_ja = '待機電流が増加し、ショットキーでは熱暴走の危険が生じ、クランプされた信号入力にオフセットが生じて性能が低下する'
  WHERE component_type_id = 7 AND mode = 'Reverse Leakage Increase';
UPDATE failure_modes SET mode_ja = '順方向電圧上昇',
    typical_cause_ja = 'パワーサイクル後のダイアタッチ劣化と接触抵抗の増加',
    typical_effect_ja = '損失と電圧降下が増加し、低バッテリ電圧時（低温クランキング）の電源余裕が減少して性能が低下する'
  WHERE component_type_id = 7 AND mode = 'Forward Voltage Increase';
UPDATE failure_modes SET mode_ja = 'はんだ接合部故障',
    typical_cause_ja = '温度サイクルと振動によるパワーパッケージのはんだ疲労',
    typical_effect_ja = '電流経路が間欠動作となり、クラックした接合部で発熱する'
  WHERE component_type_id = 7 AND mode = 'Solder Joint Failure';

-- 8: TVS/ESD Protection
UPDATE component_types SET name_ja = 'TVS/ESD保護素子' WHERE id = 8;
UPDATE failure_modes SET mode_ja = '短絡',
    typical_cause_ja = 'ピークパルス電力定格を超える過渡エネルギー（集中抑制されないロードダンプ、繰り返しESD、長いサージパルス）。シリコンアバランシェ素子は短絡モードで故障する',
    typical_effect_ja = '保護対象のラインまたは電源がGNDにクランプされ、モジュールの電源喪失や通信ラインのGND固定が生じ、ヒューズや電源の電流制限が動作する'
  WHERE component_type_id = 8 AND mode = 'Short Circuit';
UPDATE failure_modes SET mode_ja = 'オープン故障（保護機能喪失）',
    typical_cause_ja = '初期短絡後の極端なサージによるボンディングワイヤやパッケージの溶断、はんだ接合部のクラック',
    typical_effect_ja = '機能上の症状なしに保護機能が失われ、下流部品がESDや過渡にさらされ、次の事象で損傷する危険がある'
  WHERE component_type_id = 8 AND mode = 'Open Circuit (Protection Lost)';
UPDATE failure_modes SET mode_ja = '逆方向漏れ電流増加',
    typical_cause_ja = '繰り返しのESD・サージ事象後の接合劣化、高温',
    typical_effect_ja = '漏れ電流が保護ラインに負荷をかけ、アナログ入力のオフセット、待機電流の増加、高インピーダンスラインの信号品質低下が生じる'
  WHERE component_type_id = 8 AND mode = 'Reverse Leakage Increase';
UPDATE failure_modes SET mode_ja = '応答時間劣化',
    typical_cause_ja = 'ポリマー・バリスタ型サプレッサで繰り返しESD後にトリガ電圧とクランプ電圧が上昇する、素子とコネクタ間の配線・ビアのインダクタンスがオーバーシュートを加える',
    typical_effect_ja = '高速過渡のオーバーシュートが保護対象ICに到達し、潜在的なESD損傷、ESD事象時の間欠動作やリセットが生じる'
  WHERE component_type_id = 8 AND mode = 'Response Time Degradation';
UPDATE failure_modes SET mode_ja = 'クランプ不足',
    typical_cause_ja = '実際のサージ電流でのクランプ電圧が保護対象ICの絶対最大定格を超える（降伏電圧の選定余裕不足、動的抵抗の見落とし）',
    typical_effect_ja = '過渡時に過電圧が保護対象ICに到達し、入力段の潜在損傷や過電圧損傷が生じる'
  WHERE component_type_id = 8 AND mode = 'Insufficient Clamping';
UPDATE failure_modes SET mode_ja = '線路容量過大',
    typical_cause_ja = 'ラインのデータレートに対してTVSの接合容量が大きすぎる（USB、CAN FD、Ethernetラインへの汎用TVS）',
    typical_effect_ja = 'エッジが鈍りアイが閉じ、高データレートで信号品質の低下とビットエラーが生じる'
  WHERE component_type_id = 8 AND mode = 'Excess Line Capacitance';

-- 9: LED
UPDATE component_types SET name_ja = 'LED' WHERE id = 9;
UPDATE failure_modes SET mode_ja = 'オープン故障',
    typical_cause_ja = '温度サイクルによるボンディングワイヤの剥離やはんだ疲労、過電流による溶断',
    typical_effect_ja = '表示灯が消灯し、状態表示が失われる'
  WHERE component_type_id = 9 AND mode = 'Open Circuit';
UPDATE failure_modes SET mode_ja = '光度低下',
    typical_cause_ja = '接合温度と駆動電流によるチップと封止材の劣化',
    typical_effect_ja = '明るい環境で表示灯が暗く読み取れず、状態表示が劣化する'
  WHERE component_type_id = 9 AND mode = 'Luminous Intensity Degradation';
UPDATE failure_modes SET mode_ja = '短絡',
    typical_cause_ja = 'チップクラックやESD損傷による接合の短絡',
    typical_effect_ja = 'LEDは消灯し、直列抵抗に全電流が流れ、駆動端子が過負荷になることがある'
  WHERE component_type_id = 9 AND mode = 'Short Circuit';
UPDATE failure_modes SET mode_ja = '色度ずれ',
    typical_cause_ja = '高温での蛍光体とパッケージの劣化',
    typical_effect_ja = '表示灯間で色や明るさが不揃いとなる外観上の不具合'
  WHERE component_type_id = 9 AND mode = 'Colour Shift';
UPDATE failure_modes SET mode_ja = 'はんだ接合部故障',
    typical_cause_ja = '温度サイクルと振動によるはんだ疲労',
    typical_effect_ja = '表示灯がちらつく、または間欠的に消灯する'
  WHERE component_type_id = 9 AND mode = 'Solder Joint Failure';

-- 10: MOSFET
UPDATE component_types SET name_ja = 'MOSFET' WHERE id = 10;
UPDATE failure_modes SET mode_ja = 'ドレイン-ソース間短絡',
    typical_cause_ja = '誘導性ターンオフ時の定格を超えるアバランシェエネルギー、安全動作領域外での線形動作、ゲート酸化膜破壊、放熱不足による熱的過大ストレス',
    typical_effect_ja = 'スイッチがオンに固着し、負荷が常時通電され、逆接続保護や負荷遮断機能が失われる。負荷短絡時は過電流と熱損傷に至る'
  WHERE component_type_id = 10 AND mode = 'Short Circuit (Drain-Source)';
UPDATE failure_modes SET mode_ja = 'オープン故障',
    typical_cause_ja = 'パワーサイクルによるボンディングワイヤの剥離やはんだ・ダイアタッチの疲労、過電流によるボンディングワイヤの溶断',
    typical_effect_ja = 'スイッチが導通できず、負荷に通電されず、下流回路の電源が喪失する'
  WHERE component_type_id = 10 AND mode = 'Open Circuit';
UPDATE failure_modes SET mode_ja = 'ゲート-ソース間短絡',
    typical_cause_ja = 'ゲート過電圧（電源過渡やリンギングによる±20 V超のVGS）、取り扱い時のゲートへのESD',
    typical_effect_ja = 'ゲートドライバが過負荷または短絡となり、トランジスタがオフのまま、または半オン状態（線形動作、過熱）となり、ドライバ出力が損傷する'
  WHERE component_type_id = 10 AND mode = 'Gate-Source Short';
UPDATE failure_modes SET mode_ja = 'オン抵抗増加',
    typical_cause_ja = 'パワーサイクルによるダイアタッチとボンディングワイヤの劣化、高い接合温度',
    typical_effect_ja = '導通損失と温度上昇が増加し、供給レールの電圧降下が生じ、スイッチの信頼性が低下する'
  WHERE component_type_id = 10 AND mode = 'On-Resistance Increase';
UPDATE failure_modes SET mode_ja = 'ゲート閾値電圧シフト',
    typical_cause_ja = '高温下でのゲート酸化膜のバイアス温度不安定性',
    typical_effect_ja = 'スイッチング点が変化し、低ゲート駆動時（低温クランキング）の不完全なオンやノイズによる誤オンが生じる'
  WHERE component_type_id = 10 AND mode = 'Threshold Voltage Shift';
UPDATE failure_modes SET mode_ja = 'はんだ接合部故障',
    typical_cause_ja = '温度サイクルとパワーサイクルによる大型パワーパッケージ（DPAK、D2PAK）のはんだ疲労',
    typical_effect_ja = '導通が間欠的になり、接合部が発熱し熱抵抗が増加する'
  WHERE component_type_id = 10 AND mode = 'Solder Joint Failure';

-- 11: Bipolar Transistor
UPDATE component_types SET name_ja = 'バイポーラトランジスタ' WHERE id = 11;
UPDATE failure_modes SET mode_ja = 'コレクタ-エミッタ間短絡',
    typical_cause_ja = '安全動作領域を超える二次降伏や過電流・過電圧、クランプされていない誘導性キック',
    typical_effect_ja = '駆動される負荷がオンに固着する（リレー、LED、レベルシフト出力の保持）'
  WHERE component_type_id = 11 AND mode = 'Short Circuit (Collector-Emitter)';
UPDATE failure_modes SET mode_ja = 'オープン故障',
    typical_cause_ja = 'ボンディングワイヤの疲労や過電流による溶断、はんだ接合部のクラック',
    typical_effect_ja = '駆動される負荷をオンにできない'
  WHERE component_type_id = 11 AND mode = 'Open Circuit';
UPDATE failure_modes SET mode_ja = '電流増幅率低下',
    typical_cause_ja = 'ベース-エミッタ間の逆降伏やESD後のhFE低下',
    typical_effect_ja = '駆動不足により負荷が完全にスイッチされず、出力が飽和せず損失が増加する'
  WHERE component_type_id = 11 AND mode = 'Gain Degradation';
UPDATE failure_modes SET mode_ja = '漏れ電流増加',
    typical_cause_ja = '過大ストレス後の接合劣化、高温',
    typical_effect_ja = 'オフ状態でも負荷が部分的にオンとなり、アナログ段にオフセットが生じる'
  WHERE component_type_id = 11 AND mode = 'Leakage Current Increase';
UPDATE failure_modes SET mode_ja = 'はんだ接合部故障',
    typical_cause_ja = '温度サイクルと振動によるはんだ疲労',
    typical_effect_ja = '駆動される負荷のスイッチングが間欠的になる'
  WHERE component_type_id = 11 AND mode = 'Solder Joint Failure';

-- 12: Digital IC
UPDATE component_types SET name_ja = 'デジタルIC' WHERE id = 12;
UPDATE failure_modes SET mode_ja = '端子オープン',
    typical_cause_ja = '温度サイクルや基板曲げによる狭ピッチリードやBGAボールのはんだ接合部クラック、リード浮き、濡れ不足',
    typical_effect_ja = '入力がフローティングまたは出力が切断され、該当機能が喪失または不安定となる。部分クラックでは間欠動作となる'
  WHERE component_type_id = 12 AND mode = 'Pin Open';
UPDATE failure_modes SET mode_ja = '端子間短絡',
    typical_cause_ja = '狭ピッチリード間のはんだブリッジ、フラックス残渣と高湿・バイアス下での電気化学的マイグレーション、導電性異物',
    typical_effect_ja = '隣接信号が短絡し、論理レベルの誤り、出力の衝突、駆動端子の過電流が生じる'
  WHERE component_type_id = 12 AND mode = 'Pin Short';
UPDATE failure_modes SET mode_ja = 'ラッチアップ',
    typical_cause_ja = '過渡やアンダーシュートによる、ラッチアップ定格（JESD78）を超えるI/O端子への注入電流、電源シーケンスでVDDより先に入力が駆動される',
    typical_effect_ja = '寄生サイリスタが導通し、電源電流が増大し、電源再投入まで機能が停止する。電源が電流制限されていなければ熱損傷に至る'
  WHERE component_type_id = 12 AND mode = 'Latch-up';
UPDATE failure_modes SET mode_ja = '静電気放電（ESD）損傷',
    typical_cause_ja = '十分な外部保護のないコネクタ接続端子へのESD（ISO 10605のシステムレベルはICのHBM定格を大きく上回る）',
    typical_effect_ja = '入出力段が損傷し、漏れ電流、端子固着、または機能の完全な喪失が生じる'
  WHERE component_type_id = 12 AND mode = 'ESD Damage';
UPDATE failure_modes SET mode_ja = '出力固着',
    typical_cause_ja = '過負荷やハーネスラインのバッテリ・GND短絡による出力ドライバの損傷',
    typical_effect_ja = '制御ラインが一方のレベルに固定され、アクチュエータや周辺機器を制御できなくなる'
  WHERE component_type_id = 12 AND mode = 'Output Stuck';
UPDATE failure_modes SET mode_ja = 'メモリ破損',
    typical_cause_ja = 'SRAMにおけるα線・中性子によるソフトエラー、フラッシュ・EEPROM書き込み中の電源低下、長期高温でのデータ保持劣化',
    typical_effect_ja = '変数や設定が破損し、誤出力、ウォッチドッグリセット、データ破損が生じる'
  WHERE component_type_id = 12 AND mode = 'Memory Corruption';
UPDATE failure_modes SET mode_ja = '意図しないリセット',
    typical_cause_ja = 'クランキングや負荷変動時に電源がブラウンアウト閾値を下回る、リセット端子へのノイズ、ソフトウェアのタイミングによるウォッチドッグタイムアウト',
    typical_effect_ja = 'コントローラがリセットされ、出力が初期状態に戻り通信が中断する間欠動作となる'
  WHERE component_type_id = 12 AND mode = 'Unintended Reset';

-- 13: Operational Amplifier
UPDATE component_types SET name_ja = 'オペアンプ' WHERE id = 13;
UPDATE failure_modes SET mode_ja = '出力のレール固着',
    typical_cause_ja = '同相入力範囲を超える入力による位相反転や飽和、入力のオープン、EOS損傷',
    typical_effect_ja = '出力がレールに飽和して測定信号が失われ、制御や診断が誤った値で動作する'
  WHERE component_type_id = 13 AND mode = 'Output Stuck at Rail';
UPDATE failure_modes SET mode_ja = 'オフセットドリフト',
    typical_cause_ja = '入力オフセットとバイアス電流の温度ドリフト、高湿・汚染下での高インピーダンスノードの漏れ電流',
    typical_effect_ja = '増幅信号に測定誤差が生じ閾値がずれて性能が低下する'
  WHERE component_type_id = 13 AND mode = 'Offset Drift';
UPDATE failure_modes SET mode_ja = '発振',
    typical_cause_ja = '出力の容量性負荷（ケーブル、ADC入力、デカップリング）による位相余裕の低下、ユニティゲイン安定と想定したが保証されていない',
    typical_effect_ja = '出力が発振し、測定ノイズ、放射ノイズ、ADC読み値の誤りが生じる'
  WHERE component_type_id = 13 AND mode = 'Oscillation';
UPDATE failure_modes SET mode_ja = 'ラッチアップ',
    typical_cause_ja = '電源シーケンスや過渡時に入出力が電源レールを超えて駆動される（注入電流）',
    typical_effect_ja = '電源再投入までアンプが動作を停止し、電源電流の増大と発熱が生じる'
  WHERE component_type_id = 13 AND mode = 'Latch-up';
UPDATE failure_modes SET mode_ja = 'オープン故障',
    typical_cause_ja = 'はんだ接合部のクラックやボンディングワイヤの剥離',
    typical_effect_ja = '信号経路が失われ、後段はフローティングまたは初期レベルとなる'
  WHERE component_type_id = 13 AND mode = 'Open Circuit';

-- 14: LDO Regulator
UPDATE component_types SET name_ja = 'LDOレギュレータ' WHERE id = 14;
UPDATE failure_modes SET mode_ja = '出力の入力追従（パス素子短絡）',
    typical_cause_ja = '過電流、熱的過大ストレス、入力過渡（前段レギュレーションなしのロードダンプ）によるパストランジスタの損傷、レギュレーションループの喪失',
    typical_effect_ja = 'レギュレート電圧が入力（バッテリ）電圧まで上昇し、供給先の全ICに過電圧が印加され過電圧損傷の可能性がある'
  WHERE component_type_id = 14 AND mode = 'Output Follows Input (Pass Element Short Circuit)';
UPDATE failure_modes SET mode_ja = '出力電圧ドリフト',
    typical_cause_ja = '温度とエージングによる基準電圧のドリフト、帰還分圧抵抗の公差とドリフト、大電流時の負荷レギュレーション、低入力時（低温クランキング）のドロップアウト',
    typical_effect_ja = '電源電圧が仕様外となり、ADC基準誤差やノイズマージンの減少が生じ、供給先ICの性能が低下する'
  WHERE component_type_id = 14 AND mode = 'Output Voltage Drift';
UPDATE failure_modes SET mode_ja = '出力なし（オープン）',
    typical_cause_ja = 'パス素子やボンディングワイヤのオープン、イネーブル端子のフローティングまたはLow固定、入力端子のはんだ接合部オープン',
    typical_effect_ja = 'レギュレート電圧が出力されず、供給先の全ICの電源が喪失し、その機能が停止する'
  WHERE component_type_id = 14 AND mode = 'No Output (Open Circuit)';
UPDATE failure_modes SET mode_ja = '過熱保護による停止',
    typical_cause_ja = '最高周囲温度でパッケージと銅箔面積に対して損失（Vin - Vout）× Iloadが大きすぎる、ジャンプスタート時の高入力電圧',
    typical_effect_ja = '出力が周期的に停止と再起動を繰り返し、供給先コントローラの間欠動作やリセットが生じる'
  WHERE component_type_id = 14 AND mode = 'Thermal Shutdown';
UPDATE failure_modes SET mode_ja = 'パワーグッド信号の誤出力・未出力',
    typical_cause_ja = '内部コンパレータや基準電圧の故障、パワーグッドのプルアップのオープン、閾値のドリフト',
    typical_effect_ja = 'レールが仕様外のままリセットが解除される、または正常なレールでもコントローラがリセット状態に保持される'
  WHERE component_type_id = 14 AND mode = 'Power-Good Signal False or Missed';
UPDATE failure_modes SET mode_ja = 'ループ不安定（発振）',
    typical_cause_ja = '出力コンデンサのESRが安定範囲外（ESRが必要なLDOに対し低すぎる、-40 °Cで電解コンデンサのESRが上昇）、DCバイアスによる出力容量の低下',
    typical_effect_ja = '出力が発振し、供給レールのリプル、負荷変動時のオーバーシュート、放射ノイズが生じて性能が低下する'
  WHERE component_type_id = 14 AND mode = 'Loop instability (oscillation)';
UPDATE failure_modes SET mode_ja = '隣接端子間短絡',
    typical_cause_ja = '隣接端子間のはんだブリッジ、導電性異物、パッケージ損傷',
    typical_effect_ja = '隣接端子が短絡し、入力と出力の短絡（出力が入力に追従）や出力とGNDの短絡（レール短絡による電源喪失）が生じる'
  WHERE component_type_id = 14 AND mode = 'Pin-to-Pin Short';

-- 15: DCDC Converter
UPDATE component_types SET name_ja = 'DC-DCコンバータ' WHERE id = 15;
UPDATE failure_modes SET mode_ja = '出力なし（オープン）',
    typical_cause_ja = '入力過渡や過電流によるコントローラやパワー段の損傷、ブートストラップコンデンサのオープン、イネーブルやソフトスタートの異常、インダクタやスイッチノードのオープン',
    typical_effect_ja = 'コンバータ出力がなくなり、供給先の全負荷の電源が喪失し、その機能が停止する'
  WHERE component_type_id = 15 AND mode = 'No Output (Open Circuit)';
UPDATE failure_modes SET mode_ja = '出力電圧ドリフト',
    typical_cause_ja = '帰還分圧抵抗のドリフトやオープン、基準電圧のドリフト、位相補償の変化、電流制限での動作',
    typical_effect_ja = '出力が仕様外となり、供給先ICが低電圧または過電圧となり性能が低下する'
  WHERE component_type_id = 15 AND mode = 'Output Voltage Drift';
UPDATE failure_modes SET mode_ja = 'ハイサイドスイッチ短絡（出力の入力追従）',
    typical_cause_ja = 'アバランシェ、安全動作領域逸脱、入力過電圧による内蔵または外付けハイサイドFETの損傷',
    typical_effect_ja = '入力電圧が出力に現れ、クランプがなければ供給先ICが過電圧損傷する'
  WHERE component_type_id = 15 AND mode = 'High-Side Switch Short Circuit (Output Follows Input)';
UPDATE failure_modes SET mode_ja = 'パワーグッド信号の誤出力・未出力',
    typical_cause_ja = '内部コンパレータや基準電圧の故障、パワーグッドのプルアップのオープン、閾値のドリフト',
    typical_effect_ja = 'レールが仕様外のままリセットが解除される、または正常なレールでもコントローラがリセット状態に保持される'
  WHERE component_type_id = 15 AND mode = 'Power-Good Signal False or Missed';
UPDATE failure_modes SET mode_ja = 'ループ不安定（発振）',
    typical_cause_ja = '位相補償回路や出力容量（DCバイアス、低温時のESR）が設計範囲外、下流での容量追加',
    typical_effect_ja = '出力の発振と過渡応答の悪化により、リプル、オーバーシュート、放射ノイズが生じて性能が低下する'
  WHERE component_type_id = 15 AND mode = 'Loop instability (oscillation)';
UPDATE failure_modes SET mode_ja = '過熱保護による停止',
    typical_cause_ja = '最高周囲温度・最大負荷でパッケージと銅箔面積に対してスイッチング・導通損失が大きすぎる、サーマルビアの不足',
    typical_effect_ja = '出力が周期的に停止と再起動を繰り返し、供給先回路が間欠動作となる'
  WHERE component_type_id = 15 AND mode = 'Thermal Shutdown';
UPDATE failure_modes SET mode_ja = '出力リプル増加',
    typical_cause_ja = 'DCバイアスやエージングによる出力容量の低下、インダクタの飽和、スイッチング周波数のずれ',
    typical_effect_ja = 'レールのリプルが仕様を超え、ADCノイズや伝導エミッションが生じて信号品質が低下する'
  WHERE component_type_id = 15 AND mode = 'Output Ripple Increase';
UPDATE failure_modes SET mode_ja = 'EMIエミッション超過',
    typical_cause_ja = 'スイッチノードのループ面積が大きい、急峻なエッジ、入力フィルタの欠如、スペクトラム拡散なし、スイッチング周波数や高調波が無線帯域にある',
    typical_effect_ja = '伝導・放射エミッションがCISPR 25の限度値を超え、ラジオ受信が妨害され、他の車両システムの性能が低下する'
  WHERE component_type_id = 15 AND mode = 'EMI Emission Exceedance';

-- 16: Transceiver IC
UPDATE component_types SET name_ja = 'トランシーバIC' WHERE id = 16;
UPDATE failure_modes SET mode_ja = '受信機能故障',
    typical_cause_ja = 'バス過渡（ハーネスに結合するISO 7637-3パルス）やコネクタ端子への定格超過ESDによる受信段の損傷、RXD端子の過負荷',
    typical_effect_ja = '受信フレームがない、または破損し、他ノードとの通信異常となり、タイムアウトやバスオフが生じる'
  WHERE component_type_id = 16 AND mode = 'Receiver Failure';
UPDATE failure_modes SET mode_ja = '送信機能故障',
    typical_cause_ja = 'CANH・CANLのバッテリ短絡（バス故障耐量超過）やESDによる送信段の損傷、TXD端子のオープン',
    typical_effect_ja = 'ノードが送信できず、そのメッセージがバス上から欠落して通信異常となり、他ノードがタイムアウト故障を記録する'
  WHERE component_type_id = 16 AND mode = 'Transmitter Failure';
UPDATE failure_modes SET mode_ja = 'バスのドミナント固着',
    typical_cause_ja = 'コントローラ故障やTXDドミナントタイムアウトのないソフトウェアによるTXDのLow保持、ドミナント状態での送信段の損傷',
    typical_effect_ja = 'バス全体がブロックされ、ネットワーク上の全ノードが通信異常となる'
  WHERE component_type_id = 16 AND mode = 'Bus stuck dominant';
UPDATE failure_modes SET mode_ja = '隣接端子間短絡',
    typical_cause_ja = 'はんだブリッジやパッケージ損傷による隣接端子の短絡（CANHとCANL、バス端子と電源）',
    typical_effect_ja = '差動バス信号が消失する、またはバス端子が電源に固定され、通信異常となる'
  WHERE component_type_id = 16 AND mode = 'Pin-to-Pin Short';
UPDATE failure_modes SET mode_ja = 'EMI感受性（ビットエラー）',
    typical_cause_ja = 'トランシーバのイミュニティを超えるハーネス上のコモンモードRF妨害（コモンモードチョークなし、スプリット終端なし、グランド基準の不良）',
    typical_effect_ja = 'RF照射下でビットエラーやエラーフレームが発生し、通信が間欠動作となる'
  WHERE component_type_id = 16 AND mode = 'EMI susceptibility (bit errors)';
UPDATE failure_modes SET mode_ja = 'ウェイクアップ失敗',
    typical_cause_ja = 'スタンバイ時のウェイクアップフィルタ時間をバスパターンが満たさない、低消費電力受信回路の電源欠如、INH出力の故障',
    typical_effect_ja = 'バス通信でノードがウェイクアップせず、次のイグニッションサイクルまで機能が使用できない'
  WHERE component_type_id = 16 AND mode = 'Wake-up Failure';

-- 17: Connector
UPDATE component_types SET name_ja = 'コネクタ' WHERE id = 17;
UPDATE failure_modes SET mode_ja = '接触抵抗増加',
    typical_cause_ja = '振動と温度サイクルによる錫めっき接点のフレッティング、接触荷重の低下（高温での応力緩和）、汚染',
    typical_effect_ja = '接点での電圧降下と局所発熱が生じ、微小信号の信号品質が低下し、振動下で間欠動作となる'
  WHERE component_type_id = 17 AND mode = 'Contact Resistance Increase';
UPDATE failure_modes SET mode_ja = 'フレッティング腐食',
    typical_cause_ja = '振動と温度サイクルによる嵌合接点間の数十µmの微動が錫めっきを摩耗させ、摩耗粉が酸化する',
    typical_effect_ja = '接触抵抗が段階的に上昇しマイクロ秒単位の瞬断が生じ、間欠動作や信号エラーとなる'
  WHERE component_type_id = 17 AND mode = 'Fretting Corrosion';
UPDATE failure_modes SET mode_ja = 'ピン損傷',
    typical_cause_ja = '斜め嵌合、誤嵌合の試み、組立・サービス時の取り扱いによるピンの曲がりや押し込み',
    typical_effect_ja = '接点がオープンまたは短絡し、そのピンの信号や電源が失われる'
  WHERE component_type_id = 17 AND mode = 'Pin Damage';
UPDATE failure_modes SET mode_ja = '嵌合不良',
    typical_cause_ja = '組立時に完全嵌合していない、またはロックがかかっていない（コネクタ位置保証なし）、作業者にとって嵌合力が大きすぎる',
    typical_effect_ja = '振動でコネクタが抜けかかり、間欠動作またはコネクタの全信号の喪失となる'
  WHERE component_type_id = 17 AND mode = 'Mating Failure';
UPDATE failure_modes SET mode_ja = '端子抜け',
    typical_cause_ja = '端子の挿入不完全やランスの損傷、端子位置保証（TPA）なし',
    typical_effect_ja = '嵌合時に端子が押し戻され、接点がオープンとなりその回路が失われる'
  WHERE component_type_id = 17 AND mode = 'Terminal Backout';
UPDATE failure_modes SET mode_ja = '浸水（シール不良）',
    typical_cause_ja = '防水コネクタのシール損傷や電線サイズ不適合、飛水エリアでの非防水コネクタ',
    typical_effect_ja = '接点に水や塩分が付着し、電気化学的腐食、ピン間の漏れ電流、間欠動作が生じる'
  WHERE component_type_id = 17 AND mode = 'Moisture Ingress (Seal Failure)';
UPDATE failure_modes SET mode_ja = '電源瞬断（接触不安定）',
    typical_cause_ja = '電流余裕や接触荷重が不足した電源接点、電源ピンのフレッティング、冗長性のない単一ピン電源',
    typical_effect_ja = '振動下で電源が瞬断し、リセット、間欠動作、保持状態の消失が生じる'
  WHERE component_type_id = 17 AND mode = 'Supply interruption (intermittent contact)';
UPDATE failure_modes SET mode_ja = 'バス固着（隣接ピン短絡）',
    typical_cause_ja = '導電性異物、水分、ピン曲がりによる隣接バスピン間の短絡（CANHとCANL、バスラインと電源）',
    typical_effect_ja = 'バスラインが固着し、バス上の全ノードが通信異常となる'
  WHERE component_type_id = 17 AND mode = 'Bus stuck (adjacent pin short)';

-- 18: Crystal Oscillator
UPDATE component_types SET name_ja = '水晶振動子' WHERE id = 18;
UPDATE failure_modes SET mode_ja = '発振起動不良',
    typical_cause_ja = 'MCU発振回路の負性抵抗余裕不足（安全率約5未満）、負荷容量の不整合、低温での水晶ESRの上昇、汚染によるESR増加',
    typical_effect_ja = '電源投入時やスリープ復帰時にクロックが起動せず、再試行やウォッチドッグリセットまでコントローラが動作せず機能が失われる'
  WHERE component_type_id = 18 AND mode = 'Start-up Failure';
UPDATE failure_modes SET mode_ja = '周波数ドリフト',
    typical_cause_ja = '水晶のエージング（年数ppm）、温度範囲端での周波数温度特性、基板寄生容量を含む負荷容量の不整合',
    typical_effect_ja = 'クロック周波数がずれ、CAN・LINのビットタイミング許容差を超え、タイミング誤差や時刻基準の誤りが生じる'
  WHERE component_type_id = 18 AND mode = 'Frequency Drift';
UPDATE failure_modes SET mode_ja = 'アクティビティディップ',
    typical_cause_ja = '特定温度でのスプリアスモード結合による水晶抵抗の急増、ドライブレベルの過大・過小（ドライブレベル依存性）',
    typical_effect_ja = '狭い温度帯で発振停止や周波数ジャンプが生じ、間欠動作となり、クロックモニタがクロック異常を検出する'
  WHERE component_type_id = 18 AND mode = 'Activity Dip';
UPDATE failure_modes SET mode_ja = '水晶片割れ',
    typical_cause_ja = '機械的衝撃（落下、超音波洗浄・溶着）、過大なドライブレベルによる水晶片の破損',
    typical_effect_ja = '発振が恒久的に停止し、クロックが失われる'
  WHERE component_type_id = 18 AND mode = 'Crystal Blank Cracking';
UPDATE failure_modes SET mode_ja = 'はんだ接合部故障',
    typical_cause_ja = 'FR-4上のセラミックパッケージの温度サイクルによるはんだ疲労',
    typical_effect_ja = 'クロックが間欠的に失われる'
  WHERE component_type_id = 18 AND mode = 'Solder Joint Failure';

-- 19: Fuse/PTC
UPDATE component_types SET name_ja = 'ヒューズ/PTC' WHERE id = 19;
UPDATE failure_modes SET mode_ja = 'オープン（誤溶断）',
    typical_cause_ja = '突入パルス（バルクコンデンサ充電、モータ起動）の繰り返しによるヒューズエレメントの疲労、パルス（I2t）と温度のディレーティングなしでの定格選定',
    typical_effect_ja = '故障がないのに電源経路が開放され、ヒューズ交換まで保護対象回路の電源が喪失する'
  WHERE component_type_id = 19 AND mode = 'Open Circuit (Nuisance Opening)';
UPDATE failure_modes SET mode_ja = '過電流で溶断しない',
    typical_cause_ja = '保護対象の電線や配線に対して定格が大きすぎる、システム電圧でアークが遮断されない',
    typical_effect_ja = '過電流が継続し、配線、基板パターン、コネクタが過熱して保護対象回路が熱損傷する'
  WHERE component_type_id = 19 AND mode = 'Fails to Open on Overcurrent';
UPDATE failure_modes SET mode_ja = 'トリップ後抵抗増加',
    typical_cause_ja = 'PPTCのトリップ後抵抗が初期値に戻らず、トリップ回数と高温保持時間とともに増加する',
    typical_effect_ja = '電圧降下が増加し低い電流でトリップするようになり、高負荷・高温時に間欠動作となる'
  WHERE component_type_id = 19 AND mode = 'Trip Resistance Increase';
UPDATE failure_modes SET mode_ja = '応答時間劣化（遮断遅れ）',
    typical_cause_ja = '故障電流でのトリップ時間が保護対象部品の耐量より長い（大きな熱容量、PTCでの低周囲温度、低温時のディレーティング）',
    typical_effect_ja = '保護対象ICや配線が長時間過電流にさらされ、ヒューズやPTCが動作する前に熱損傷する'
  WHERE component_type_id = 19 AND mode = 'Response Time Degradation (Slow Trip)';
UPDATE failure_modes SET mode_ja = '高温時の誤トリップ',
    typical_cause_ja = '周囲温度とともにPPTCの保持電流が低下する（メーカーのディレーティング曲線では85 °Cで約半分）',
    typical_effect_ja = '高温時に通常負荷でPTCがトリップし、負荷の電源が喪失して間欠動作となる'
  WHERE component_type_id = 19 AND mode = 'Nuisance Tripping at High Temperature';

COMMIT;
